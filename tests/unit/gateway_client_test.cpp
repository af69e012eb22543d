#include <gtest/gtest.h>

#include "gateway/client.hpp"

namespace gw = qv::gateway;
using namespace std::chrono_literals;

TEST(RetryAfter, Grammar) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  const Case cases[] = {
      {"+3", 3},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3.5", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"++3", std::nullopt},
      {"", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"3\t", std::nullopt},
      {"\xD9\xA3", std::nullopt},  // Arabic-Indic digit three
  };
  for (const auto& c : cases) EXPECT_EQ(gw::parse_retry_after(c.value), c.seconds) << c.value;
}

TEST(RetryAfter, WaitUsesFirstHeaderCapsLongWaitsAndFallsBack) {
  gw::HttpResponse r;
  r.status = 429;
  EXPECT_EQ(gw::retry_wait(r, 0), 650ms);
  EXPECT_EQ(gw::retry_wait(r, 1), 1300ms);
  r.headers = {{"retry-after", "2"}, {"Retry-After", "5"}};
  EXPECT_EQ(gw::retry_wait(r, 0), 2s);
  r.headers = {{"Retry-After", "bogus"}, {"Retry-After", "5"}};
  EXPECT_EQ(gw::retry_wait(r, 1), 1300ms);
  r.headers = {{"Retry-After", "86400"}};
  EXPECT_EQ(gw::retry_wait(r, 0), gw::kMaxRetryAfter);
}

TEST(HttpStatusText, StandardPhrases) {
  EXPECT_EQ(gw::http_status_text(502), "502 Bad Gateway");
  EXPECT_EQ(gw::http_status_text(401), "401 Unauthorized");
  EXPECT_EQ(gw::http_status_text(200), "200 OK");
  EXPECT_EQ(gw::http_status_text(429), "429 Too Many Requests");
  EXPECT_EQ(gw::http_status_text(599), "599 <unknown status code>");
  EXPECT_EQ(gw::http_status_text(299), "299 <unknown status code>");
  EXPECT_EQ(gw::undecodable_text(500), "Quenvara 返回了无法解析的响应：HTTP 500 Internal Server Error");
  EXPECT_EQ(gw::status_failure_text(403), "请求失败：HTTP 403 Forbidden");
  EXPECT_EQ(gw::connection_error_text("x"), "无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（x）");
}

// The judgement that commands with their own texts build on: decoded means the body is the
// envelope, whatever the status; ok needs a 2xx status and `success` true.
TEST(Reply, JudgeSeparatesUndecodableRefusedAndUsable) {
  struct Case {
    int status;
    std::optional<std::string> body;  // nullopt: the body could not be read
    bool decoded;
    bool ok;
    std::string failure;  // failure_text("F")
  };
  const Case cases[] = {
      {200, R"({"success":true,"data":{"a":1}})", true, true, "F"},
      {204, R"({"success":true})", true, true, "F"},
      {200, R"({"success":false,"message":"no"})", true, false, "no"},
      {200, R"({"success":false,"message":""})", true, false, ""},
      {200, R"({"success":false,"message":null})", true, false, "F"},
      {500, R"({"success":true,"message":"down"})", true, false, "down"},
      {404, R"({"success":true})", true, false, "F"},
      {200, R"({"success":"yes"})", false, false, "F"},
      {200, R"({"success":true,"success":true})", false, false, "F"},
      {200, R"({"data":1})", false, false, "F"},
      {200, "<html>", false, false, "F"},
      {502, std::nullopt, false, false, "F"},
  };
  for (const auto& c : cases) {
    gw::HttpResponse answer;
    answer.status = c.status;
    answer.body = c.body ? qv::Result<std::string>(*c.body) : qv::Result<std::string>(qv::err("cut"));
    const gw::Reply r = gw::judge(answer);
    const std::string label = std::to_string(c.status) + " " + c.body.value_or("<none>");
    EXPECT_EQ(r.decoded(), c.decoded) << label;
    EXPECT_EQ(r.ok(), c.ok) << label;
    EXPECT_EQ(r.failure_text("F"), c.failure) << label;
  }
  gw::HttpResponse answer;
  answer.status = 200;
  answer.body = std::string(R"({"success":true,"data":{"b":[1,2]}})");
  EXPECT_EQ(gw::data_json(gw::judge(answer)), qv::json::Json::parse(R"({"b":[1,2]})"));
  answer.body = std::string(R"({"success":true,"data":null})");
  EXPECT_TRUE(gw::data_json(gw::judge(answer)).is_null());
  EXPECT_EQ(gw::status_text("删除 API 密钥失败：", 403), "删除 API 密钥失败：HTTP 403 Forbidden");
}

TEST(HeaderValues, ControlCharactersAreRefused) {
  EXPECT_TRUE(gw::is_valid_header_value("Bearer a\tb \xE4\xBD\xA0"));
  for (std::string bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("\x1f"),
                          std::string("\x7f")}) {
    EXPECT_FALSE(gw::is_valid_header_value(bad));
  }
}

TEST(AnswerSize, ValueBoundCountsSeparatorsOutsideStrings) {
  struct Case {
    std::string_view body;
    std::size_t bound;
  } cases[] = {
      {"0", 1},
      {"[]", 2},
      {"[0,0,0]", 4},
      {R"({"a":1,"b":[2,3]})", 6},
      {R"(["[,:", "\",[", 1])", 4},
      {R"("\\",[)", 3},
      {"not json, at all: [", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::gateway::json_value_bound(c.body), c.bound) << c.body;
}
