// The usage, performance and support commands against the fake gateway.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "expected_json.hpp"
#include "fake_gateway.hpp"
#include "test_support.hpp"

using namespace qv;
using json::Json;
using test::FakeGateway;
using test::Reply;

namespace {

// Each test queues canned answers on a fake gateway, dispatches one command by name, then checks
// both the returned value and the requests the gateway recorded. A dispatch yields an ok flag and
// a value, and after a failure that value is the message string itself. The usage and performance
// tests pass the session object, so their requests carry a bearer token and a user id; the support
// tests pass only a base address. The leading space and trailing slashes in the address must be
// cleaned off by the command, or the exact target comparisons would fail.
Json session(const FakeGateway& gw) { return {{"apiBaseUrl", " " + gw.url() + "//"}, {"token", "tok"}, {"userId", 7}}; }

// Whole seconds, cut down, the unit of the timestamps in the usage requests, so values read before
// and after a command can bracket the time it used.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Both bounds are inclusive Unix seconds: a window that ends at 7199 is followed by one that
// starts at 7200.
struct Window {
  std::int64_t start;
  std::int64_t end;
};

// Reads the bounds out of a request target. The pattern has to match the entire target, so it also
// fixes the path, type=2 and the order of the parameters.
Window window_of(const std::string& target) {
  static const std::regex re(R"(^/api/log/self/stat\?type=2&start_timestamp=(-?\d+)&end_timestamp=(-?\d+)$)");
  std::smatch m;
  EXPECT_TRUE(std::regex_match(target, m, re)) << target;
  // EXPECT_TRUE records a failure without leaving the function, and std::stoll throws on the empty
  // text of an unmatched group; the zero window lets the test go on and report its other
  // mismatches.
  if (m.empty()) return {0, 0};
  return {std::stoll(m[1]), std::stoll(m[2])};
}

}  // namespace

TEST(RecentUsageSummary, TwelveWindowsOneAfterAnother) {
  FakeGateway gw;
  for (int i = 0; i < 12; ++i) {
    // Only windows 3 and 5 hold usage. The empty objects show that a missing quota counts as 0 and
    // is no error.
    Reply r = i == 3 ? Reply::ok(R"({"quota":750000,"extra":"x"})") : i == 5 ? Reply::ok(R"({"quota":-250000})") : Reply::ok("{}");
    // The delay makes the order observable: requests sent side by side would arrive less than 15
    // ms apart.
    r.delay = std::chrono::milliseconds(15);
    gw.push("/api/log/self/stat", r);
  }
  const std::int64_t before = unix_now();
  auto a = test::dispatch("recent_usage_summary", session(gw));
  const std::int64_t after = unix_now();
  ASSERT_TRUE(a.ok) << a.value.dump();

  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 12u);
  // The command reads the clock itself, so its "now" is recovered from the end of the last window,
  // and the other bounds are computed from that.
  const Window last = window_of(reqs[11].target);
  const std::int64_t now = last.end;
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  for (int i = 0; i < 12; ++i) {
    const Window w = window_of(reqs[i].target);
    // Twelve steps of 7200 s cover 86400 s: window 0 starts at now - 86400 and window 11 at now -
    // 7200.
    EXPECT_EQ(w.start, now - 86400 + 7200 * i) << i;
    // Windows 0 to 10 stop one second before the next begins, so no second is counted twice;
    // window 0 ends at now - 79201. The last one ends at now itself.
    EXPECT_EQ(w.end, i < 11 ? now - 86400 + 7200 * (i + 1) - 1 : now) << i;
    EXPECT_EQ(reqs[i].method, "GET");
    EXPECT_EQ(reqs[i].header("Authorization"), "Bearer tok");
    EXPECT_EQ(reqs[i].header("New-Api-User"), "7");
    // Each request arrives only after the previous (delayed) answer went out.
    if (i > 0) {
      EXPECT_GE(reqs[i].at - reqs[i - 1].at, std::chrono::milliseconds(15)) << i;
    }
  }

  const auto& v = a.value;
  // 750000 - 250000 = 500000: a negative quota lowers the total. At 500000 units to the dollar
  // that makes 1.0, and the two windows give 1.5 and -0.5.
  EXPECT_EQ(v["total_quota"], 500000);
  // Compared as text, because a numeric comparison would also accept the integer 1.
  EXPECT_EQ(json::dump_compact(v["total_amount_usd"]), "1.0");
  ASSERT_EQ(v["points"].size(), 12u);
  // The window's bounds follow the clock: filled in below.
  auto point = test::ordered(R"({"start_timestamp": 0, "end_timestamp": 0, "quota": 750000, "amount_usd": 1.5})");
  point["start_timestamp"] = now - 86400 + 7200 * 3;
  point["end_timestamp"] = now - 86400 + 7200 * 4 - 1;
  EXPECT_TRUE(test::json_is(json::dump_compact(v["points"][3]), point));
  EXPECT_EQ(json::dump_compact(v["points"][5]["amount_usd"]), "-0.5");
  EXPECT_EQ(json::dump_compact(v["points"][0]["amount_usd"]), "0.0");
  // Looking members up by key can't show their order; this checks that the total is written first.
  EXPECT_EQ(v.begin().key(), "total_quota");
}

// The cases separate the sources of the message: absent or null data, a quota that is no integer,
// the gateway's own message, and a fallback when it sends none. The fallback names the HTTP status
// for the 500 but is a fixed sentence for a 200.
TEST(RecentUsageSummary, AFailingBucketStopsTheRest) {
  struct Case {
    Reply failing;
    std::string expected;
  } cases[] = {
      {Reply::json(R"({"success":true,"data":null})"), "用量接口响应中缺少统计数据。"},
      {Reply::json(R"({"success":true})"), "用量接口响应中缺少统计数据。"},
      {Reply::ok(R"({"quota":"12"})"), "Quenvara 返回了无法解析的响应：HTTP 200 OK"},
      {Reply::ok(R"({"quota":1.5})"), "Quenvara 返回了无法解析的响应：HTTP 200 OK"},
      {Reply::json(R"({"success":false})"), "请求失败。"},
      {Reply::json(R"({"success":false,"message":"未登录"})", 401), "未登录"},
      {Reply::json(R"({"success":false})", 500), "请求失败：HTTP 500 Internal Server Error"},
      {Reply::json(R"({"success":false})", 429).header("Retry-After", "0"), "请求过于频繁，已自动重试但仍被限流，请稍后再试。"},
  };
  for (auto& c : cases) {
    FakeGateway gw;
    for (int i = 0; i < 7; ++i) gw.push("/api/log/self/stat", Reply::ok(R"({"quota":1})"));
    // Takes over once the seven queued answers are used up and keeps answering, so the retries
    // after a 429 meet the same refusal: 7 + 3 = 10 requests, against 7 + 1 = 8 for the others.
    gw.always("/api/log/self/stat", c.failing);
    auto a = test::dispatch("recent_usage_summary", session(gw));
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(), c.expected);
    // Buckets 0..6 answered, bucket 7 failed (three attempts for a persistent 429), 8..11 never asked.
    EXPECT_EQ(gw.count(), c.failing.status == 429 ? 10u : 8u) << c.expected;
  }
}

// Missing metrics count as zero and still take part in the mean: the success rates add up to 100 +
// 90.5 + 80 = 270.5 and are divided by 7 models, not by the 3 that have a positive rate.
TEST(PerformanceHealthSummary, MeansOverAllModelsAndSixRows) {
  FakeGateway gw;
  gw.push("/api/perf-metrics/summary", Reply::ok(R"({"models":[
      {"model_name":"m0","avg_latency_ms":150,"success_rate":100,"avg_tps":10},
      {"model_name":"m1","avg_latency_ms":151,"success_rate":90.5,"avg_tps":20.5},
      {"model_name":"m2","avg_latency_ms":151,"success_rate":80},
      {"model_name":"m3","avg_latency_ms":151},
      {"model_name":"m4","avg_latency_ms":151},
      {"model_name":"m5","avg_latency_ms":151},
      {"model_name":"m6","avg_latency_ms":151,"success_rate":0,"avg_tps":0,"extra":[1]}],"other":1})"));
  auto a = test::dispatch("performance_health_summary", session(gw));
  ASSERT_TRUE(a.ok) << a.value.dump();
  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/perf-metrics/summary?hours=24");
  EXPECT_EQ(reqs[0].header("New-Api-User"), "7");
  const auto& v = a.value;
  EXPECT_DOUBLE_EQ(v["success_rate"].get<double>(), 270.5 / 7);
  // (150 + 6 * 151) / 7 is 150.86, and the expected 150 shows that the mean is cut down, not
  // rounded.
  EXPECT_EQ(v["average_latency_ms"], 150);
  EXPECT_DOUBLE_EQ(v["throughput_tps"].get<double>(), 30.5 / 7);
  // The rows are the first six in the gateway's order; m6 gets no row although it counts in the
  // means.
  ASSERT_EQ(v["top_models"].size(), 6u);
  EXPECT_EQ(json::dump_compact(v["top_models"][1]),
            R"({"model_name":"m1","success_rate":90.5,"avg_latency_ms":151,"avg_tps":20.5})");
  EXPECT_EQ(v["top_models"][5]["model_name"], "m5");
}

// A missing models list is an empty summary, but a models member that is null is a decoding error.
// An empty message from the gateway is passed on as it is; only an absent one gets the default
// text.
TEST(PerformanceHealthSummary, EmptyAndUndecodableAnswers) {
  const std::string zeros = R"({"success_rate":0.0,"average_latency_ms":0,"throughput_tps":0.0,"top_models":[]})";
  struct Case {
    Reply reply;
    bool ok;
    std::string expected;
  } cases[] = {
      {Reply::ok(R"({"models":[]})"), true, zeros},
      {Reply::ok("{}"), true, zeros},
      {Reply::ok("null"), true, zeros},
      {Reply::json(R"({"success":true})"), true, zeros},
      {Reply::ok(R"({"models":[{}]})"), true,
       R"({"success_rate":0.0,"average_latency_ms":0,"throughput_tps":0.0,"top_models":[{"model_name":"","success_rate":0.0,"avg_latency_ms":0,"avg_tps":0.0}]})"},
      {Reply::ok(R"({"models":[{"avg_latency_ms":1.5}]})"), false, "Quenvara 返回了无法解析的响应：HTTP 200 OK"},
      {Reply::ok(R"({"models":[{"success_rate":"99"}]})"), false, "Quenvara 返回了无法解析的响应：HTTP 200 OK"},
      {Reply::ok(R"({"models":null})"), false, "Quenvara 返回了无法解析的响应：HTTP 200 OK"},
      {Reply::json(R"({"success":false,"message":""})"), false, ""},
      {Reply::json(R"({"success":false})"), false, "请求失败。"},
  };
  for (auto& c : cases) {
    FakeGateway gw;
    gw.push(c.reply);
    auto a = test::dispatch("performance_health_summary", session(gw));
    EXPECT_EQ(a.ok, c.ok) << c.expected;
    // Comparing the serialized text also fixes the member order and the number forms: rates are
    // written 0.0, latency 0.
    EXPECT_EQ(a.ok ? json::dump_compact(a.value) : a.value.get<std::string>(), c.expected);
  }
}

TEST(SystemSupportInfo, StatusAndAboutTexts) {
  FakeGateway gw;
  // The odd forms are deliberate input: a padded name is trimmed, a blank link becomes empty, and
  // the string "1" counts as true.
  gw.push("/api/status", Reply::ok(R"({"system_name":" 驿站 ","logo":"https://l/x.png","docs_link":" ",
      "wechat_group_enabled":"1","wechat_group_qrcode_url_light":"wl","qq_group_enabled":true,
      "qq_group_number":123456,"qq_group_qrcode_url_dark":"qd"})"));
  // The group number in this text wins over the 123456 from the status answer, and the address
  // loses its brackets and final dot. The \n is a JSON escape, so the decoded text has three
  // lines.
  gw.push("/api/about", Reply::ok(R"("欢迎！QQ群：123456789\n客服QQ：87654321\n邮箱：(help@example.com).")"));
  auto a = test::dispatch("system_support_info", Json{{"apiBaseUrl", " " + gw.url() + "///"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  // The about page is on the fake gateway, whose address is filled in below.
  auto expected = test::ordered(R"({
    "system_name": "驿站",
    "logo": "https://l/x.png",
    "docs_link": "",
    "wechat_group_enabled": true,
    "wechat_group_qrcode_url_light": "wl",
    "wechat_group_qrcode_url_dark": "",
    "qq_group_enabled": true,
    "qq_group_number": "123456789",
    "qq_group_qrcode_url_light": "",
    "qq_group_qrcode_url_dark": "qd",
    "customer_qq": "87654321",
    "support_email": "help@example.com",
    "about_url": ""
  })");
  expected["about_url"] = gw.url() + "/about";
  EXPECT_TRUE(test::json_is(json::dump_compact(a.value), expected));
  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/status");
  EXPECT_EQ(reqs[1].target, "/api/about");
  for (const auto& r : reqs) {
    // The support command works without a session, so neither request may carry credentials.
    EXPECT_EQ(r.header_count("Authorization"), 0u);
    EXPECT_EQ(r.header_count("New-Api-User"), 0u);
  }
}

// The about text is optional: when it can't be used, the command still succeeds with empty contact
// fields. The object and the 404 answer both contain a number that would be found if their text
// were searched, so the empty fields prove it was not.
TEST(SystemSupportInfo, AboutFailuresAreSwallowed) {
  const std::string expected_tail =
      R"("qq_group_number":"","qq_group_qrcode_url_light":"","qq_group_qrcode_url_dark":"","customer_qq":"","support_email":"",)";
  for (Reply about : {Reply::json("<html>", 500), Reply::ok(R"({"text":"客服QQ 123456"})"),
                      Reply::json(R"({"success":false,"message":"x","data":"客服QQ 123456"})", 404),
                      Reply::json(R"({"success":true,"data":null})")}) {
    FakeGateway gw;
    gw.push("/api/status", Reply::json(R"({"success":true})"));
    gw.push("/api/about", about);
    auto a = test::dispatch("system_support_info", Json{{"apiBaseUrl", gw.url()}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    const std::string out = json::dump_compact(a.value);
    // rfind with position 0 tests for a prefix. The name here is the default used when the status
    // answer gives none.
    EXPECT_EQ(out.rfind(R"({"system_name":"岚汀驿","logo":"","docs_link":"","wechat_group_enabled":false,)", 0), 0u) << out;
    EXPECT_NE(out.find(expected_tail), std::string::npos) << out;
  }
  // An about answer with success false but a 2xx status still gives its text.
  FakeGateway gw;
  gw.push("/api/status", Reply::ok("{}"));
  gw.push("/api/about", Reply::json(R"({"success":false,"data":"客服QQ：123456"})"));
  auto a = test::dispatch("system_support_info", Json{{"apiBaseUrl", gw.url()}});
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value["customer_qq"], "123456");
}

// Unlike the about answer, the status answer is required. Its errors keep their own text behind a
// common prefix, and a 403 is a failure even if the body says success.
TEST(SystemSupportInfo, StatusFailuresAreWrapped) {
  struct Case {
    Reply status;
    std::string expected;
  } cases[] = {
      {Reply::json(R"({"success":false})"), "读取客服信息失败：请求失败。"},
      {Reply::json(R"({"success":false,"message":"维护中"})"), "读取客服信息失败：维护中"},
      {Reply::json("<html>", 502), "读取客服信息失败：Quenvara 返回了无法解析的响应：HTTP 502 Bad Gateway"},
      {Reply::json(R"({"success":true})", 403), "读取客服信息失败：请求失败：HTTP 403 Forbidden"},
  };
  for (auto& c : cases) {
    FakeGateway gw;
    gw.push("/api/status", c.status);
    auto a = test::dispatch("system_support_info", Json{{"apiBaseUrl", gw.url()}});
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.value.get<std::string>(), c.expected);
    EXPECT_EQ(gw.count(), 1u);  // the about request only follows an accepted status answer
  }
  auto a = test::dispatch("system_support_info", Json{{"apiBaseUrl", test::refused_url()}});
  ASSERT_FALSE(a.ok);
  // Only the start of the message is compared, which leaves open what follows the connection
  // error.
  EXPECT_EQ(a.value.get<std::string>().rfind("读取客服信息失败：无法连接 Quenvara 服务", 0), 0u);
}
