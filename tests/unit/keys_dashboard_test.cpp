/*
 * Checks the key dashboard's calculations: usage over the last day, model performance, and contact
 * details drawn from a status object and free text. For usage and performance, a strict reader
 * decodes gateway JSON, a summary function totals or averages the values, and a writer produces
 * the compact JSON compared here. The support tests first check the text helpers alone, then
 * build_support_info, which shows the same results as fallbacks for missing status fields.
 */
#include <gtest/gtest.h>

#include <limits>

#include "keys/performance.hpp"
#include "keys/support_info.hpp"
#include "keys/usage.hpp"

using namespace qv;

namespace {

// Malformed test text is reported here, so a refusal expected from a reader cannot come unnoticed
// from a typing error in the JSON.
json::Node node(const char* text) {
  auto n = json::parse(text);
  EXPECT_TRUE(n.ok()) << text;
  return n.ok() ? *n : json::Node{};
}

}  // namespace

TEST(UsageSummary, WindowsCoverTheDayWithoutGaps) {
  const std::int64_t now = 1'700'000'000;
  // Twelve windows of 7200 seconds make up 86400. Ends are inclusive, so the first one ends at now
  // - 86400 + 7199 = now - 79201.
  const auto w = keys::usage_windows(now);
  EXPECT_EQ(w[0].start, now - 86400);
  EXPECT_EQ(w[0].end, now - 79201);
  for (int i = 1; i < 12; ++i) EXPECT_EQ(w[i].start, w[i - 1].end + 1) << i;
  // The loop stops before the last window, which ends at now itself and so spans 7201 seconds when
  // both ends are counted.
  for (int i = 0; i < 11; ++i) EXPECT_EQ(w[i].end - w[i].start + 1, 7200) << i;
  EXPECT_EQ(w[11].start, now - 7200);
  EXPECT_EQ(w[11].end, now);
}

// A missing quota means 0, but one that is present must be a single integer within 64 bits: null,
// 1e3 and a repeated member all fail.
TEST(UsageSummary, StrictStatReader) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> expected;  // nullopt: undecodable
  } cases[] = {
      {"{}", 0},
      {R"({"quota":750000,"other":"x"})", 750000},
      {R"({"quota":-5})", -5},
      {R"({"quota":"12"})", std::nullopt},
      {R"({"quota":1.5})", std::nullopt},
      {R"({"quota":1e3})", std::nullopt},
      {R"({"quota":null})", std::nullopt},
      {R"({"quota":9223372036854775808})", std::nullopt},
      {R"({"quota":1,"quota":2})", std::nullopt},
      {"[]", std::nullopt},
      {"3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = keys::read_usage_stat(node(c.json));
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << c.json;
      EXPECT_EQ(*r, *c.expected) << c.json;
    } else {
      EXPECT_FALSE(r.ok()) << c.json;
    }
  }
}

TEST(UsageSummary, TotalsAndAmounts) {
  const auto w = keys::usage_windows(1000000);
  std::vector<keys::UsagePoint> points;
  // A quota of 750000 comes out as 1.5 USD, which is 500000 units to the dollar.
  for (int i = 0; i < 12; ++i) points.push_back(keys::usage_point(w[i], i == 3 ? 750000 : 0));
  const auto s = keys::summarize_usage(points);
  EXPECT_EQ(s.total_quota, 750000);
  EXPECT_DOUBLE_EQ(s.total_amount_usd, 1.5);
  EXPECT_DOUBLE_EQ(s.points[3].amount_usd, 1.5);
  const std::string out = json::dump_compact(keys::usage_summary_to_json(s));
  // The first window starts at 1000000 - 86400 = 913600. Only the head is compared, which is
  // enough to pin the member order.
  const std::string head = R"({"total_quota":750000,"total_amount_usd":1.5,"points":[{"start_timestamp":913600,)";
  EXPECT_EQ(out.substr(0, head.size()), head);
  // A zero amount keeps its decimal point, while the integer quota has none.
  EXPECT_NE(out.find(R"("quota":0,"amount_usd":0.0})"), std::string::npos);
}

TEST(UsageSummary, TotalSaturatesInsteadOfWrapping) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const auto w = keys::usage_windows(1000000);
  // Puts one quota in each window from the first on, so a list may hold at most twelve values.
  auto total = [&](std::vector<std::int64_t> q) {
    std::vector<keys::UsagePoint> points;
    for (std::size_t i = 0; i < q.size(); ++i) points.push_back(keys::usage_point(w[i], q[i]));
    return keys::summarize_usage(points).total_quota;
  };
  EXPECT_EQ(total({kMax, 1, 5}), kMax);
  EXPECT_EQ(total({kMin, -1}), kMin);
  // Limiting the running sum at each step would fail here: kMax, kMax, -1, then kMin. The limit
  // may be applied only to the final total.
  EXPECT_EQ(total({kMax, kMax, kMin, kMin}), -2);  // exact when the true sum fits
}

TEST(PerformanceHealth, StrictReader) {
  // A latency must be written as an integer, so 150.0 fails. Null is refused for known members,
  // but the reader test below accepts it for an unknown one.
  const char* undecodable[] = {
      R"({"models":null})",
      R"({"models":{}})",
      R"({"models":[{"avg_latency_ms":1.5}]})",
      R"({"models":[{"avg_latency_ms":150.0}]})",
      R"({"models":[{"success_rate":"99"}]})",
      R"({"models":[{"model_name":null}]})",
      R"({"models":[{"avg_tps":null}]})",
      R"({"models":[{"model_name":"a","model_name":"b"}]})",
      R"({"models":[],"models":[]})",
      R"({"models":[3]})",
      R"([])",
  };
  for (const char* j : undecodable) EXPECT_FALSE(keys::read_perf_summary(node(j)).ok()) << j;

  auto empty = keys::read_perf_summary(node(R"({"other":1})"));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // success_rate may be written as the integer 99 although it is held as a double. The empty
  // object still yields a row, with an empty name.
  auto one = keys::read_perf_summary(node(R"({"models":[{"model_name":"m","avg_latency_ms":12,"success_rate":99,"avg_tps":3.5,"x":null},{}]})"));
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 2u);
  EXPECT_EQ((*one)[0].model_name, "m");
  EXPECT_EQ((*one)[0].avg_latency_ms, 12);
  EXPECT_DOUBLE_EQ((*one)[0].success_rate, 99.0);
  EXPECT_DOUBLE_EQ((*one)[0].avg_tps, 3.5);
  EXPECT_EQ((*one)[1].model_name, "");
}

TEST(PerformanceHealth, MeansOverAllModelsSixRows) {
  std::vector<keys::PerfMetricModel> models;
  // Seven models, one more than the rows kept. Throughput averages 7 * (0 + 1 + ... + 6) / 7 = 21;
  // over the six listed rows alone it would be 17.5.
  for (int i = 0; i < 7; ++i) models.push_back({"m" + std::to_string(i), i == 0 ? 150 : 151, 70.0, 7.0 * i});
  const auto s = keys::summarize_performance(models);
  EXPECT_EQ(s.average_latency_ms, 150);  // (150 + 6*151) / 7 = 150.857 → 150
  EXPECT_DOUBLE_EQ(s.success_rate, 70.0);
  EXPECT_DOUBLE_EQ(s.throughput_tps, 21.0);
  ASSERT_EQ(s.top_models.size(), 6u);
  EXPECT_EQ(s.top_models[5].model_name, "m5");

  // The mean of -3 and 0 is -1.5 and is cut toward zero, giving -1 and not -2.
  EXPECT_EQ(keys::summarize_performance({{"a", -3}, {"b", 0}}).average_latency_ms, -1);
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The sum of these two latencies does not fit in 64 bits, yet their mean does and must come out
  // exact.
  EXPECT_EQ(keys::summarize_performance({{"a", kMax}, {"b", kMax}}).average_latency_ms, kMax);

  // With no models there is nothing to divide by, so the averages are plain zeros.
  EXPECT_EQ(json::dump_compact(keys::perf_health_summary_to_json(keys::summarize_performance({}))),
            R"({"success_rate":0.0,"average_latency_ms":0,"throughput_tps":0.0,"top_models":[]})");
  EXPECT_EQ(json::dump_compact(keys::perf_health_summary_to_json(keys::summarize_performance({{"x", 5, 100, 2}}))),
            R"({"success_rate":100.0,"average_latency_ms":5,"throughput_tps":2.0,"top_models":[{"model_name":"x","success_rate":100.0,"avg_latency_ms":5,"avg_tps":2.0}]})");
}

// The search starts after the first occurrence of the marker and takes the first run of ASCII
// digits, crossing other text and line breaks. Five digits are enough, as 99999 shows, but four
// are not.
TEST(SupportInfo, DigitsAfter) {
  struct Case {
    const char* text;
    const char* marker;
    const char* expected;
  } cases[] = {
      {"QQ群：123456789，客服QQ：87654321", "客服QQ", "87654321"},
      {"QQ群：123456789，客服QQ：87654321", "QQ群", "123456789"},
      {"客服QQ：1234，备用 5678901", "客服QQ", ""},  // a short first run ends the search
      {"客服QQ：请拨打电话\n0123456789 谢谢", "客服QQ", "0123456789"},
      {"客服QQ：１２３４５６ 12345", "客服QQ", "12345"},  // full-width digits are skipped
      {"客服QQ", "客服QQ", ""},
      {"没有", "客服QQ", ""},
      {"客服QQ:99999客服QQ:11111111", "客服QQ", "99999"},
  };
  for (const auto& c : cases) EXPECT_EQ(keys::digits_after(c.text, c.marker), c.expected) << c.text;
}

// The text is taken word by word, and punctuation is trimmed from both ends of a word. The first
// word with both an @ and a dot wins; the dot may stand before the @, so a.b@c passes and
// user@host does not.
TEST(SupportInfo, FindEmailAndTrimPunct) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"联系我们 (help@example.com).", "help@example.com"},
      {"邮箱：help@example.com", "邮箱：help@example.com"},  // glued to its label
      {"写信 help@example.com。谢谢", "help@example.com。谢谢"},
      {"user@host then a.b@c", "a.b@c"},
      {"first.last@host", "first.last@host"},
      {"<a@b.c>", "a@b.c"},
      {"，；a@b.c：", "a@b.c"},
      {"\u3000x@y.z\u3000", "x@y.z"},
      {"nothing here", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(keys::find_email(c.text), c.expected) << c.text;
  EXPECT_EQ(keys::trim_punct(",.:;，：；"), "");
  // The leading ASCII dot goes, but the full-width stop is not in the trimmed set.
  EXPECT_EQ(keys::trim_punct(".a．"), "a．");
}

TEST(SupportInfo, StatusRulesAndFallbacks) {
  // Values of an unusable type count as missing. The numeric qq_group_number therefore gives way
  // to the number found in the text, docs_link becomes empty, and the blank system_name gets the
  // default.
  const auto status = json::Json::parse(R"({
    "system_name":"  ","logo":" L ","docs_link":7,
    "wechat_group_enabled":" true ","qq_group_enabled":1,
    "qq_group_number":123456,"wechat_group_qrcode_url_light":"w"
  })");
  const auto info = keys::build_support_info(status, "QQ群：123456789 客服QQ：87654321 mail a@b.cn", "https://h");
  EXPECT_EQ(json::dump_compact(keys::support_info_to_json(info)),
            R"({"system_name":"岚汀驿","logo":"L","docs_link":"","wechat_group_enabled":true,)"
            R"("wechat_group_qrcode_url_light":"w","wechat_group_qrcode_url_dark":"","qq_group_enabled":false,)"
            R"("qq_group_number":"123456789","qq_group_qrcode_url_light":"","qq_group_qrcode_url_dark":"",)"
            R"("customer_qq":"87654321","support_email":"a@b.cn","about_url":"https://h/about"})");

  // A flag is true for the JSON value true, or for the text "true" or "1" after trimming. The
  // match is case-sensitive, and the number 1 does not count.
  struct Flag {
    const char* json;
    bool expected;
  } flags[] = {{"true", true}, {R"("1")", true}, {R"(" true ")", true}, {R"("TRUE")", false},
               {"1", false},   {R"("false")", false}, {"null", false}, {R"("yes")", false}};
  for (const auto& f : flags) {
    auto s = json::Json::object();
    s["qq_group_enabled"] = json::Json::parse(f.json);
    EXPECT_EQ(keys::build_support_info(s, "", "b").qq_group_enabled, f.expected) << f.json;
  }
  const auto no_status = keys::build_support_info(nullptr, "", "b");
  EXPECT_EQ(no_status.system_name, "岚汀驿");
  // A usable status value wins over the text. It is trimmed but not held to the minimum length
  // that digits_after applies, so "42" stays.
  EXPECT_EQ(keys::build_support_info(json::Json::parse(R"({"qq_group_number":" 42 "})"), "QQ群 123456", "b").qq_group_number, "42");
}
