/*
 * Checks how gateway answers are judged: how long to wait before a retry, which status and
 * connection texts are shown, and when a reply body counts as accepted. Most tests run a table of
 * inputs through functions that need no network, using HttpResponse values built by hand. The
 * largest table puts every answer through three acceptance rules at once, so their differences can
 * be read along a row. The rest covers header values and the size estimate for JSON text.
 */
#include <gtest/gtest.h>

#include "gateway/client.hpp"

namespace gw = qv::gateway;
using namespace std::chrono_literals;

TEST(RetryAfter, Grammar) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> seconds;
  };
  // The whole value must be digits after at most one plus sign, with no blanks trimmed.
  // 18446744073709551615 is the largest 64-bit unsigned number, and one more is refused instead of
  // wrapping round. The date form of the header is not read either.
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
  // Without a usable header the wait depends on the second argument: 650 ms for 0 and 1300 ms for
  // 1.
  EXPECT_EQ(gw::retry_wait(r, 0), 650ms);
  EXPECT_EQ(gw::retry_wait(r, 1), 1300ms);
  // Header names match in any case and the first in the list wins, so the wait is 2 s, not 5.
  r.headers = {{"retry-after", "2"}, {"Retry-After", "5"}};
  EXPECT_EQ(gw::retry_wait(r, 0), 2s);
  // An unreadable first header is not skipped in favour of the next one: the wait falls back to
  // 1300 ms.
  r.headers = {{"Retry-After", "bogus"}, {"Retry-After", "5"}};
  EXPECT_EQ(gw::retry_wait(r, 1), 1300ms);
  // A whole day is cut down to the maximum, so a server cannot stall the caller that long.
  r.headers = {{"Retry-After", "86400"}};
  EXPECT_EQ(gw::retry_wait(r, 0), gw::kMaxRetryAfter);
}

TEST(HttpStatusText, StandardPhrases) {
  EXPECT_EQ(gw::status_text("", 502), "HTTP 502 Bad Gateway");
  EXPECT_EQ(gw::status_text("", 401), "HTTP 401 Unauthorized");
  EXPECT_EQ(gw::status_text("", 200), "HTTP 200 OK");
  EXPECT_EQ(gw::status_text("", 429), "HTTP 429 Too Many Requests");
  EXPECT_EQ(gw::status_text("", 599), "HTTP 599 <unknown status code>");
  EXPECT_EQ(gw::status_text("", 299), "HTTP 299 <unknown status code>");
  EXPECT_EQ(gw::undecodable_text(500), "Quenvara 返回了无法解析的响应：HTTP 500 Internal Server Error");
  EXPECT_EQ(gw::status_failure_text(403), "请求失败：HTTP 403 Forbidden");
  EXPECT_EQ(gw::connection_error_text("x"), "无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（x）");
}

namespace {

// Builds an answer without a connection. An empty optional becomes a failed body, as when reading
// breaks off after the status has arrived.
gw::HttpResponse answer_of(int status, std::optional<std::string> body) {
  gw::HttpResponse answer;
  answer.status = status;
  answer.body = body ? qv::Result<std::string>(*body) : qv::Result<std::string>(qv::err("cut"));
  return answer;
}

}  // namespace

// The three rules side by side over one table of answers: the standard rule (texts of its own),
// the lead rule (undecodable lead "U:", refused lead "R:") and the lenient rule (the same leads,
// `url` read, the success word accepted, integer data only). "=" marks acceptance.
TEST(Reply, OneTableForTheThreeRules) {
  struct Case {
    int status;
    std::optional<std::string> body;  // nullopt: the body could not be read
    std::string standard, lead, lenient;
  };
  const std::string U = "Quenvara 返回了无法解析的响应：HTTP ";
  // A bad status outweighs "success":true, as the 500 and 404 rows show. A readable message is
  // returned as it is, even when empty, while a missing or null one gives the rule's own text.
  // Duplicate keys make a body undecodable, but the lenient rule minds only the keys it reads,
  // hence "=" for the doubled "extra". It also takes a missing "success" as a refusal, not as
  // undecodable. A byte order mark or trailing text spoils the body for all three.
  const Case cases[] = {
      {200, R"({"success":true,"data":{"a":1}})", "=", "=", "U:HTTP 200 OK"},
      {204, R"({"success":true})", "=", "=", "="},
      {201, R"( {"success":true,"message":null,"data":null,"other":{"deep":[1]}} )", "=", "=", "="},
      {200, R"({"success":false,"message":"no"})", "no", "no", "no"},
      {200, R"({"success":false,"message":""})", "", "", ""},
      {200, R"({"success":false,"message":null})", "请求失败。", "R:HTTP 200 OK", "R:HTTP 200 OK"},
      {200, R"({"success":false,"message":"Success"})", "Success", "Success", "="},
      {500, R"({"success":true,"message":"down"})", "down", "down", "down"},
      {404, R"({"success":true})", "请求失败：HTTP 404 Not Found", "R:HTTP 404 Not Found", "R:HTTP 404 Not Found"},
      {599, R"({"success":false})", "请求失败：HTTP 599 <unknown status code>", "R:HTTP 599 <unknown status code>",
       "R:HTTP 599 <unknown status code>"},
      {429, R"({"success":false})", "请求过于频繁，已自动重试但仍被限流，请稍后再试。", "R:HTTP 429 Too Many Requests",
       "R:HTTP 429 Too Many Requests"},
      {200, R"({"message":"no success"})", U + "200 OK", "U:HTTP 200 OK", "no success"},
      {200, R"({"data":7})", U + "200 OK", "U:HTTP 200 OK", "R:HTTP 200 OK"},
      {200, R"({"success":"yes"})", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, R"({"success":true,"success":true})", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, R"({"success":true,"message":5})", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, R"({"success":true,"url":5})", "=", "=", "U:HTTP 200 OK"},
      {200, R"({"success":true,"data":12.5})", "=", "=", "U:HTTP 200 OK"},
      {200, R"({"success":true,"data":9223372036854775808})", "=", "=", "U:HTTP 200 OK"},
      {200, R"({"success":true,"data":1e2})", "=", "=", "U:HTTP 200 OK"},
      {200, R"({"success":true,"data":"100"})", "=", "=", "U:HTTP 200 OK"},
      {200, R"({"success":null})", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, "", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, R"({"success":true,"data":1,"data":2})", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, R"({"success":true,"extra":1,"extra":2})", U + "200 OK", "U:HTTP 200 OK", "="},
      {200, R"({"success":true} x)", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, "\xEF\xBB\xBF{\"success\":true}", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, "[true]", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {200, "<html>", U + "200 OK", "U:HTTP 200 OK", "U:HTTP 200 OK"},
      {502, std::nullopt, U + "502 Bad Gateway", "U:HTTP 502 Bad Gateway", "U:HTTP 502 Bad Gateway"},
  };
  // The two flags turn on reading `url` and accepting the success word. The check on data passes
  // integers that fit an i64, so 12.5, 1e2, 2^63 and the string "100" fail. Null data is accepted
  // all the same, as the 201 row shows.
  const gw::LenientRules lenient{"U:", "R:", true, true,
                                 [](const qv::json::Node& d) { return d.is_number() && d.as_i64().has_value(); }};
  // Reduces results of different types to one string, either "=" or the error, so that all three
  // can be compared with the table.
  auto text = [](const auto& result) { return result ? std::string("=") : result.error(); };
  for (const auto& c : cases) {
    const gw::HttpResponse answer = answer_of(c.status, c.body);
    const std::string label = std::to_string(c.status) + " " + c.body.value_or("<none>");
    EXPECT_EQ(text(gw::accepted_answer(answer)), c.standard) << label;
    EXPECT_EQ(text(gw::accepted_data(answer, gw::AnswerTexts{"U:", "R:"})), c.lead) << label;
    EXPECT_EQ(text(gw::lenient_answer(answer, lenient)), c.lenient) << label;
  }
}

TEST(Reply, WhatAnAcceptedAnswerCarries) {
  auto data = gw::accepted_data(answer_of(200, R"({"success":true,"data":{"b":[1,2]}})"), "L:");
  ASSERT_TRUE(data.ok());
  EXPECT_EQ(*data, qv::json::Json::parse(R"({"b":[1,2]})"));
  // Null data still counts as accepted: the caller gets a JSON null, not an error.
  EXPECT_TRUE(gw::accepted_data(answer_of(200, R"({"success":true,"data":null})"), "L:")->is_null());
  // One lead for both texts, or a whole refusal text without the status.
  EXPECT_EQ(gw::accepted_data(answer_of(403, "x"), "删除 API 密钥失败：").error(), "删除 API 密钥失败：HTTP 403 Forbidden");
  // The body alone would pass, but the 403 refuses it.
  EXPECT_EQ(gw::accepted_data(answer_of(403, "{\"success\":true}"), "删除 API 密钥失败：").error(),
            "删除 API 密钥失败：HTTP 403 Forbidden");
  // The third text replaces the lead and the status together, so no "HTTP 401" appears.
  EXPECT_EQ(gw::accepted_data(answer_of(401, R"({"success":false})"), gw::AnswerTexts{"U:", {}, "已创建，但读取失败。"}).error(),
            "已创建，但读取失败。");

  // Only the two leads are given, so `url`, the success word and the data check all stay off.
  const gw::LenientRules plain{"U:", "R:"};
  auto reply = gw::lenient_answer(answer_of(200, R"({"success":true,"message":"m","data":[1],"url":5})"), plain);
  ASSERT_TRUE(reply.ok()) << reply.error();  // without the url rule `url` is another member
  EXPECT_EQ(reply->message, "m");
  ASSERT_TRUE(reply->data);
  // The lenient reply carries its data as a Node, which has to be converted before it can be
  // compared with parsed Json.
  EXPECT_EQ(qv::json::to_json(*reply->data), qv::json::Json::parse("[1]"));
  EXPECT_EQ(reply->url, std::nullopt);
  // Without the success-word flag, "SUCCESS" is an ordinary refusal message.
  EXPECT_EQ(gw::lenient_answer(answer_of(200, R"({"success":false,"message":"SUCCESS"})"), plain).error(), "SUCCESS");
  const gw::LenientRules with_url{"U:", "R:", true};
  EXPECT_EQ(gw::lenient_answer(answer_of(200, R"({"success":true,"url":"https://p"})"), with_url)->url, "https://p");
  // Once `url` is read, a doubled one makes the answer fail, unlike doubled keys the rule ignores.
  EXPECT_FALSE(gw::lenient_answer(answer_of(200, R"({"success":true,"url":"a","url":"b"})"), with_url).ok());
}

TEST(HeaderValues, ControlCharactersAreRefused) {
  // Tab is the one control character shown to pass, and bytes above 0x7F are allowed, here a UTF-8
  // character.
  EXPECT_TRUE(gw::is_valid_header_value("Bearer a\tb \xE4\xBD\xA0"));
  // The explicit length 3 keeps the NUL inside the string, which would otherwise end at "a".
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
