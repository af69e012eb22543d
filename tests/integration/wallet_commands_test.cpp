// The wallet commands through the real dispatcher against the fake gateway: requests sent,
// results written, and every failure text.
#include <gtest/gtest.h>

#include <chrono>

#include "command_outcome.hpp"
#include "expected_json.hpp"
#include "fake_gateway.hpp"
#include "test_support.hpp"

using qv::json::Json;
using qv::test::FakeGateway;
using qv::test::Reply;

namespace {

// Start of the text for a gateway that cannot be reached. It ends in an open full-width bracket
// because detail follows that the tests leave unchecked, so they compare the beginning of the
// error and not the whole of it.
const std::string kConnPrefix = "无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（";

// The leading space and the two trailing slashes are deliberate: the request targets expected
// below begin with a single slash, so they match only if the command cleans the base address. The
// numeric userId 7 comes back as the text "7" in the New-Api-User header.
Json session(const std::string& base_url) {
  return Json{{"apiBaseUrl", " " + base_url + "//"}, {"token", "tok"}, {"userId", 7}};
}
Json session(const FakeGateway& g) { return session(g.url()); }

// Takes args by value, so the caller's object stays as it was, and a member of extra replaces one
// of the same name. The brace lists at the call sites become a JSON object here, and extra has to
// be one for its keys to be usable as names.
Json with(Json args, const Json& extra) {
  for (const auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

// A body that is not JSON. Paired with status 502, it shows that the error text quotes the status
// line and not the page.
const std::string kHtml = "<html><body>Bad Gateway</body></html>";

}  // namespace

// ---- wallet_topup_info ---------------------------------------------------------------------

TEST(WalletTopupInfo, QuotesEachAmountInOrderAndSortsWithDiscounts) {
  FakeGateway g;
  // The reply comes under a method and path here; other tests give the path alone, or no route at
  // all where a single request is expected. enable_redemption is the number 0, which must read as
  // false.
  g.push("GET /api/user/topup/info",
         Reply::ok(R"({"amount_options": [10, 50, 20], "discount": {"50": 0.9}, "enable_redemption": 0})"));
  // Prices are queued in the order the gateway lists the amounts: 10 gets 70, 50 gets 315 and 20
  // gets 140. The last is a JSON string, which must be read as a number too.
  for (const char* price : {"70", "315", R"("140")"}) {
    g.push("POST /api/user/amount", Reply::ok(price).header("X", "y"));
  }
  auto out = qv::test::run_command("wallet_topup_info", session(g));
  // The plans come out sorted by amount, unlike the quotes. For 50 the rate 0.9 gives 10 percent
  // off; 315 / 0.9 = 350 is the full price, so the saving is 35. Amounts without a discount entry
  // carry null in both fields.
  EXPECT_TRUE(qv::test::json_is(qv::test::ok_text(out), R"({
    "can_redeem": false,
    "plans": [
      {"quota_usd": 10.0, "pay_amount_cny": 70.0, "discount_percent": null, "save_cny": null},
      {"quota_usd": 20.0, "pay_amount_cny": 140.0, "discount_percent": null, "save_cny": null},
      {"quota_usd": 50.0, "pay_amount_cny": 315.0, "discount_percent": 10, "save_cny": 35.0}
    ]
  })"));
  auto reqs = g.requests();
  // One configuration request and three quotes. The assertion stops the test here on a different
  // count, since the lines below index into the list.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/api/user/topup/info");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("New-Api-User"), "7");
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].header("Authorization"), "Bearer tok");
    EXPECT_EQ(reqs[i].header("Content-Type"), "application/json");
  }
  // The bodies follow the gateway's order 10, 50, 20, which shows that sorting touches the result
  // and not the sequence of requests. A price paired with the wrong amount would show up in the
  // plans above.
  EXPECT_EQ(reqs[1].body, R"({"amount":10})");
  EXPECT_EQ(reqs[2].body, R"({"amount":50})");
  EXPECT_EQ(reqs[3].body, R"({"amount":20})");
}

TEST(WalletTopupInfo, EmbeddedJsonFractionsAndDuplicates) {
  FakeGateway g;
  // Options and discounts as JSON texts; a fraction is quoted for its whole part but keeps its
  // own amount and discount key; equal amounts keep the gateway's order.
  g.push("/api/user/topup/info", Reply::ok(R"({"amount_options": "[10.5, 0, -5, \"abc\", \"1,000\", 5, 5]",
                                              "discount": "{\"10.5\": \"0.8\", \"1000\": 0.5, \"5\": 1.2}"})"));
  // Four prices for the four usable amounts, in order: 10.5 gets 8, 1000 gets 0, and the two fives
  // get 1 and 2. The entries 0, -5 and "abc" are dropped before quoting, so they must not use up a
  // price.
  for (const char* price : {"8", "0", "1", "2"}) g.push("/api/user/amount", Reply::ok(price));
  auto out = qv::test::run_command("wallet_topup_info", session(g));
  // For 10.5 the full price is 8 / 0.8 = 10, hence 20 percent and a saving of 2. For 1000 the 50
  // percent stays, but a price of 0 leaves no saving to state. A rate of 1.2 is no reduction, so
  // the fives show null. With no enable_redemption member, can_redeem is true.
  EXPECT_TRUE(qv::test::json_is(qv::test::ok_text(out), R"({
    "can_redeem": true,
    "plans": [
      {"quota_usd": 5.0, "pay_amount_cny": 1.0, "discount_percent": null, "save_cny": null},
      {"quota_usd": 5.0, "pay_amount_cny": 2.0, "discount_percent": null, "save_cny": null},
      {"quota_usd": 10.5, "pay_amount_cny": 8.0, "discount_percent": 20, "save_cny": 2.0},
      {"quota_usd": 1000.0, "pay_amount_cny": 0.0, "discount_percent": 50, "save_cny": null}
    ]
  })"));
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 5u);
  EXPECT_EQ(reqs[1].body, R"({"amount":10})");
  // The text "1,000" is read with its comma as a thousands separator, and it also finds the
  // discount stored under the key "1000".
  EXPECT_EQ(reqs[2].body, R"({"amount":1000})");
  EXPECT_EQ(reqs[3].body, R"({"amount":5})");
}

TEST(WalletTopupInfo, RedemptionFlagAndMissingConfiguration) {
  struct Case {
    const char* data;  // nullptr: no data member
    bool can_redeem;
  };
  // Redemption is on unless the flag has a recognised off value: false and "0" switch it off,
  // while null, "no" and a missing flag leave it on. Amount options that are unreadable text or an
  // object, and data that is a bare array, give an empty plan list and not an error.
  const Case cases[] = {
      {nullptr, true},
      {R"({"enable_redemption": false})", false},
      {R"({"enable_redemption": "0"})", false},
      {R"({"enable_redemption": null})", true},
      {R"({"enable_redemption": "no"})", true},
      {R"({"enable_redemption": 1.0})", true},
      {R"({"amount_options": "not json", "enable_redemption": true})", true},
      {R"({"amount_options": {"a": 10}})", true},
      {R"([1, 2])", true},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    // Reply::ok supplies the data member of a successful answer, so the row without data has to
    // spell out the whole body through Reply::json.
    g.push(c.data ? Reply::ok(c.data) : Reply::json(R"({"success": true})"));
    auto out = qv::test::run_command("wallet_topup_info", session(g));
    auto expected = qv::test::ordered(R"({"can_redeem": null, "plans": []})");
    expected["can_redeem"] = c.can_redeem;
    EXPECT_TRUE(qv::test::json_is(qv::test::ok_text(out), expected)) << (c.data ? c.data : "(absent)");
    EXPECT_EQ(g.count(), 1u);  // no price requests without amounts
  }
}

TEST(WalletTopupInfo, FailingQuoteStopsTheRest) {
  using namespace std::chrono_literals;
  FakeGateway g;
  g.push("/api/user/topup/info", Reply::ok(R"({"amount_options": [10, 20, 30]})"));
  auto first = Reply::ok("70");
  // The delay makes the order visible: if the quotes were sent in parallel, the second request
  // would arrive well inside these 100 ms.
  first.delay = 100ms;
  g.push("/api/user/amount", first);
  // The message "boom" must not reach the user; with an error status the text is built from the
  // status line.
  g.push("/api/user/amount", Reply::json(R"({"success": false, "message": "boom"})", 500));
  // Queued although it should stay unused, so that a command which carried on after the failure
  // would get a normal answer and be caught by the request count.
  g.push("/api/user/amount", Reply::ok("1"));
  // Two prefixes are stacked: the quote's own failure text sits inside that of the configuration
  // command. A failed quote fails the whole command, so the price already received for 10 is not
  // returned as a partial result.
  EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_topup_info", session(g))),
            "读取充值配置失败：金额试算失败：HTTP 500 Internal Server Error");
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 3u);  // the third amount is never asked for
  // One request in flight at a time: the second price request waited for the delayed first answer.
  EXPECT_GE(reqs[2].at - reqs[1].at, 100ms);
}

TEST(WalletTopupInfo, ConfigurationFailures) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // A refusal that brings no message falls back to a general text behind the command's prefix.
  const Case cases[] = {
      {Reply::json(R"({"success": false})"), "读取充值配置失败：请求失败。"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_topup_info", session(g))), c.error);
  }
  // Quote failures other than the status, wrapped the same way.
  FakeGateway g;
  g.push("/api/user/topup/info", Reply::ok(R"({"amount_options": [10]})"));
  // The answer is successful and valid JSON, but "n/a" is not a number, so the quote reports a
  // missing amount and not an unreadable response.
  g.push("/api/user/amount", Reply::json(R"({"success": true, "data": "n/a"})"));
  EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_topup_info", session(g))), "读取充值配置失败：金额试算响应中缺少有效金额。");
  auto refused = qv::test::run_command("wallet_topup_info", session(qv::test::refused_url()));
  // rfind with position 0 can match at the very start alone, so this is a starts-with test. The
  // connection text follows the configuration prefix directly, without the quote's prefix, because
  // the first request already fails.
  EXPECT_EQ(qv::test::error_text(refused).rfind("读取充值配置失败：" + kConnPrefix, 0), 0u) << refused.text;
}

// ---- wallet_amount_quote -------------------------------------------------------------------

TEST(WalletAmountQuote, SendsTheWholePartAndReadsThePrice) {
  struct Case {
    double amount;
    std::string sent;
    Reply reply;
    std::string result;
  };
  // The amount is cut to its whole part: 0.99 goes out as 0 and 10.99 as 10, while 1e30 is held at
  // the largest signed 64-bit value. The price may stand in data, in data.amount or in a top-level
  // price, and "1,234.5" loses its comma. With status 200 a success of false does not matter once
  // a number is there. NaN becomes null, as JSON has no such number.
  const Case cases[] = {
      {0.99, R"({"amount":0})", Reply::ok(R"("68.00")"), R"({"amount_cny":68.0})"},
      {10.99, R"({"amount":10})", Reply::json(R"({"success": false, "data": 5})"), R"({"amount_cny":5.0})"},
      {1e30, R"({"amount":9223372036854775807})", Reply::json(R"({"price": "1,234.5"})"), R"({"amount_cny":1234.5})"},
      {20, R"({"amount":20})", Reply::ok(R"({"amount": "-3"})"), R"({"amount_cny":-3.0})"},
      {20, R"({"amount":20})", Reply::ok(R"("NaN")"), R"({"amount_cny":null})"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push("POST /api/user/amount", c.reply);
    // The result is compared as raw text, so the spelling 68.0 is part of the expectation and not
    // just the value.
    EXPECT_EQ(qv::test::ok_text(qv::test::run_command("wallet_amount_quote", with(session(g), {{"amount", c.amount}}))), c.result);
    ASSERT_EQ(g.count(), 1u);
    EXPECT_EQ(g.requests()[0].body, c.sent);
    EXPECT_EQ(g.requests()[0].header("New-Api-User"), "7");
  }
}

TEST(WalletAmountQuote, Failures) {
  // Zero and negative amounts are turned away before anything is sent. The check looks at the
  // amount as entered and not at its whole part, which is why 0.99 passes in the test above.
  for (double amount : {0.0, -1.0}) {
    FakeGateway g;
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_amount_quote", with(session(g), {{"amount", amount}}))),
              "请输入有效的充值金额。");
    EXPECT_EQ(g.count(), 0u);
  }
  struct Case {
    Reply reply;
    std::string error;
  };
  // Readability is decided before the status: HTML with 502 is reported as unparsable, while valid
  // JSON with 500 is a plain failure even though it holds a usable 5. A refusal without a number
  // gives the missing-amount text and drops the gateway's message. A truncated reply counts as
  // unreadable although the part that arrived would parse.
  const Case cases[] = {
      {Reply::json(R"({"success": false, "message": "不可用"})"), "金额试算响应中缺少有效金额。"},
      {Reply::json(kHtml, 502), "金额试算返回了无法解析的响应：HTTP 502 Bad Gateway"},
      {Reply::json("", 200), "金额试算返回了无法解析的响应：HTTP 200 OK"},
      {Reply::json(R"({"success": false, "data": 5})", 500), "金额试算失败：HTTP 500 Internal Server Error"},
      {Reply::truncated(R"({"data": 5})", 100), "金额试算返回了无法解析的响应：HTTP 200 OK"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_amount_quote", with(session(g), {{"amount", 10}}))), c.error);
  }
  // The quote command used directly puts its own prefix before the connection text; there is no
  // outer configuration prefix as in wallet_topup_info.
  auto refused = qv::test::run_command("wallet_amount_quote", with(session(qv::test::refused_url()), {{"amount", 10}}));
  EXPECT_EQ(qv::test::error_text(refused).rfind("金额试算失败：" + kConnPrefix, 0), 0u) << refused.text;
}

// ---- wallet_redeem_code --------------------------------------------------------------------

TEST(WalletRedeemCode, TrimsTheCodeAndBuildsTheMessage) {
  struct Case {
    std::string reply;
    std::string result;
  };
  const Case cases[] = {
      {R"({"success": true, "data": 2500000})",
       R"({"success":true,"added_quota":2500000,"message":"兑换成功，已增加 $5.00 额度。"})"},
      {R"({"success": true, "data": 2500000, "message": " \u3000 "})",
       R"({"success":true,"added_quota":2500000,"message":"兑换成功，已增加 $5.00 额度。"})"},
      {R"({"success": true, "data": 1, "message": " 已兑换 "})", R"({"success":true,"added_quota":1,"message":" 已兑换 "})"},
      {R"({"success": true, "data": null})", R"({"success":true,"added_quota":0,"message":"兑换成功，已增加 $0.00 额度。"})"},
      {R"({"success": true})", R"({"success":true,"added_quota":0,"message":"兑换成功，已增加 $0.00 额度。"})"},
      {R"({"success": true, "data": -500000})",
       R"({"success":true,"added_quota":-500000,"message":"兑换成功，已增加 $-1.00 额度。"})"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push("POST /api/user/topup", Reply::json(c.reply));
    // The code is wrapped in an ideographic space, plain spaces and a tab. The body checked below
    // holds the bare AB-12, so trimming has to cover more than ASCII whitespace.
    EXPECT_EQ(qv::test::ok_text(qv::test::run_command("wallet_redeem_code", with(session(g), {{"code", "\u3000 AB-12 \t"}}))), c.result);
    ASSERT_EQ(g.count(), 1u);
    EXPECT_EQ(g.requests()[0].body, R"({"key":"AB-12"})");
    EXPECT_EQ(g.requests()[0].header("Authorization"), "Bearer tok");
  }
}

TEST(WalletRedeemCode, Failures) {
  {
    FakeGateway g;
    // A code made up of whitespace is empty after trimming and is refused locally; the count of 0
    // shows that no request was spent on it.
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_redeem_code", with(session(g), {{"code", " \u3000\n"}}))), "请输入兑换码。");
    EXPECT_EQ(g.count(), 0u);
  }
  struct Case {
    Reply reply;
    std::string error;
  };
  // Without success being true the redemption has failed: the gateway's message is shown without a
  // prefix, or the status line if there is none, even for 200. The added quota must be a whole
  // JSON number, so 12.5 and the text "100" make the reply unreadable. This is stricter than the
  // quotes, which accept numbers written as text.
  const Case cases[] = {
      {Reply::json(R"({"success": false})"), "兑换失败：HTTP 200 OK"},
      {Reply::json(R"({"message": "缺少 success"})"), "缺少 success"},
      {Reply::json(R"({"success": true, "data": 12.5})"), "兑换接口返回了无法解析的响应：HTTP 200 OK"},
      {Reply::json(R"({"success": true, "data": "100"})"), "兑换接口返回了无法解析的响应：HTTP 200 OK"},
      {Reply::json(kHtml, 502), "兑换接口返回了无法解析的响应：HTTP 502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_redeem_code", with(session(g), {{"code", "X"}}))), c.error);
  }
  // A request that does not get through has a different prefix from a refused code, which starts
  // with 兑换失败.
  auto refused = qv::test::run_command("wallet_redeem_code", with(session(qv::test::refused_url()), {{"code", "X"}}));
  EXPECT_EQ(qv::test::error_text(refused).rfind("兑换码提交失败：" + kConnPrefix, 0), 0u) << refused.text;
}

// ---- wallet_affiliate_code -----------------------------------------------------------------

TEST(WalletAffiliateCode, CodeFromData) {
  struct Case {
    const char* body;
    std::string result;
  };
  // The result is a JSON string, hence the quotes inside the expected text. Text is passed on
  // untouched, spaces included, and the integer 12345 is turned into text. Other kinds of data,
  // such as 12.0, true, a list or an object, do not raise an error and do not yield a code; the
  // aff_code inside an object is not looked up.
  const Case cases[] = {
      {R"({"success": true, "data": "AB12cd"})", R"("AB12cd")"},
      {R"({"success": true, "data": 12345})", R"("12345")"},
      {R"({"success": true, "data": " ab "})", R"(" ab ")"},
      {R"({"success": true, "data": ""})", R"("")"},
      {R"({"success": true})", R"("")"},
      {R"({"success": true, "data": null})", R"("")"},
      {R"({"success": true, "data": 12.0})", R"("")"},
      {R"({"success": true, "data": true})", R"("")"},
      {R"({"success": true, "data": ["x"]})", R"("")"},
      {R"({"success": true, "data": {"aff_code": "x"}})", R"("")"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push("GET /api/user/aff", Reply::json(c.body));
    EXPECT_EQ(qv::test::ok_text(qv::test::run_command("wallet_affiliate_code", session(g))), c.result) << c.body;
    ASSERT_EQ(g.count(), 1u);
    EXPECT_EQ(g.requests()[0].header("New-Api-User"), "7");
  }
}

TEST(WalletAffiliateCode, Failures) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // An unusable code is not an error in the test above, so a failure has to come from the reply
  // itself, here a refusal without a message.
  const Case cases[] = {
      {Reply::json(R"({"success": false})"), "读取邀请链接失败：请求失败。"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_affiliate_code", session(g))), c.error);
  }
}

// ---- wallet_create_payment -----------------------------------------------------------------

TEST(WalletCreatePayment, OrderWithNestedAddressAndFormFields) {
  FakeGateway g;
  // The top-level url is just spaces, so the search moves on into data and finds the address one
  // level down, in params.
  g.push("POST /api/user/pay",
         Reply::json(R"({"success": true, "message": "ok", "url": "   ",
                         "data": {"params": {"url": "https://pay.example/submit", "trade": "1", "sign": null,
                                             "money": 10.5, "payUrl": "x", "nested": {"b": 1, "a": [2]}}}})"));
  // 10.99 is sent as 10 and the method loses its leading space and trailing ideographic space, as
  // the body check below shows.
  auto out = qv::test::run_command("wallet_create_payment", with(session(g), {{"amount", 10.99}, {"paymentMethod", " wxpay\u3000"}}));
  // The returned params are the inner fields without the address members: url and payUrl are gone,
  // although payUrl held no address. The other fields keep their types, and the null sign stays in
  // as a field.
  EXPECT_TRUE(qv::test::json_is(qv::test::ok_text(out), R"({
    "success": true,
    "url": "https://pay.example/submit",
    "params": {"money": 10.5, "nested": {"a": [2], "b": 1}, "sign": null, "trade": "1"},
    "message": "ok"
  })"));
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/user/pay");
  EXPECT_EQ(reqs[0].body, R"({"amount":10,"payment_method":"wxpay"})");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("New-Api-User"), "7");
}

TEST(WalletCreatePayment, Validation) {
  struct Case {
    double amount;
    const char* method;
    std::string error;
  };
  // The amount must be above zero and the method must hold more than whitespace. Both are checked
  // before a request is made, as the count of 0 confirms.
  const Case cases[] = {
      {0, "", "请输入有效的充值金额。"},
      {-5, "wxpay", "请输入有效的充值金额。"},
      {10, " \u3000", "请选择支付方式。"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_create_payment",
                              with(session(g), {{"amount", c.amount}, {"paymentMethod", c.method}}))),
              c.error);
    EXPECT_EQ(g.count(), 0u);
  }
  FakeGateway g;
  g.push(Reply::json(R"({"success": true, "url": "https://p"})"));
  // 0.5 is positive and therefore valid, yet its whole part is 0, and that is what the gateway
  // receives.
  ASSERT_TRUE(qv::test::run_command("wallet_create_payment", with(session(g), {{"amount", 0.5}, {"paymentMethod", "wxpay"}})).ok);
  EXPECT_EQ(g.requests()[0].body, R"({"amount":0,"payment_method":"wxpay"})");
}

TEST(WalletCreatePayment, Replies) {
  struct Case {
    Reply reply;
    bool ok;
    std::string text;  // the result or the error
  };
  // http, https, weixin and alipay addresses are accepted, javascript and ftp ones are not. The
  // search descends through nested objects, as in data.result.payload.codeUrl, but not into lists.
  // Removing the address from data happens at its top level: {"pay_url": ...} leaves nothing and
  // gives null, while next to pid the nested object stays whole, address included. Status 500
  // refuses the order even with success and a url present, and a numeric url makes the reply
  // unreadable.
  const Case cases[] = {
      // Created: the word success in any case counts; address from data, message unchanged.
      {Reply::json(R"({"success": false, "message": "SUCCESS", "data": {"pay_url": "https://pay/1"}})"), true,
       R"({"success":true,"url":"https://pay/1","params":null,"message":"SUCCESS"})"},
      // A top-level payment address wins and is taken as sent.
      {Reply::json(R"({"success": true, "url": " http://pay/top ", "data": {"payUrl": "https://pay/2"}})"), true,
       R"({"success":true,"url":" http://pay/top ","params":null,"message":"支付订单已创建。"})"},
      // A top-level url that is not a payment address is passed over.
      {Reply::json(R"({"success": true, "url": "/pay/relative", "data": {"qrcode": "weixin://wxpay/x"}})"), true,
       R"({"success":true,"url":"weixin://wxpay/x","params":null,"message":"支付订单已创建。"})"},
      {Reply::json(R"({"success": true, "url": "javascript:void 0", "message": ""})"), false, "支付接口未返回支付地址。"},
      {Reply::json(R"({"success": true, "data": "https://pay/3", "message": ""})"), true,
       R"({"success":true,"url":"https://pay/3","params":null,"message":""})"},
      {Reply::json(R"({"success": true, "data": {"result": {"payload": {"codeUrl": "alipay://x"}}, "pid": 7}})"), true,
       R"({"success":true,"url":"alipay://x","params":{"pid":7,"result":{"payload":{"codeUrl":"alipay://x"}}},"message":"支付订单已创建。"})"},
      {Reply::json(R"({"success": true, "data": {"params": {"url": "https://p"}, "pid": "7"}})"), true,
       R"({"success":true,"url":"https://p","params":{"params":{"url":"https://p"},"pid":"7"},"message":"支付订单已创建。"})"},
      {Reply::json(R"({"success": true, "data": {"items": [{"url": "https://p"}]}})"), false, "支付接口未返回支付地址。"},
      {Reply::json(R"({"success": true, "data": {"url": "ftp://x"}})"), false, "支付接口未返回支付地址。"},
      {Reply::json(R"({"success": true})"), false, "支付接口未返回支付地址。"},
      // Refused.
      {Reply::json(R"({"success": true, "url": "https://p"})", 500), false, "支付订单创建失败：HTTP 500 Internal Server Error"},
      // Unreadable.
      {Reply::json(kHtml, 502), false, "支付接口返回了无法解析的响应：HTTP 502 Bad Gateway"},
      {Reply::json(R"({"success": true, "url": 5})"), false, "支付接口返回了无法解析的响应：HTTP 200 OK"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    auto out = qv::test::run_command("wallet_create_payment", with(session(g), {{"amount", 10}, {"paymentMethod", "wxpay"}}));
    // ok is compared separately from the text, so an error that happened to read like a result
    // would still fail the row.
    EXPECT_EQ(out.ok, c.ok) << c.reply.body;
    EXPECT_EQ(out.text, c.text) << c.reply.body;
  }
  auto refused = qv::test::run_command("wallet_create_payment",
                      with(session(qv::test::refused_url()), {{"amount", 10}, {"paymentMethod", "wxpay"}}));
  EXPECT_EQ(qv::test::error_text(refused).rfind("支付订单创建失败：" + kConnPrefix, 0), 0u) << refused.text;
}

// ---- wallet_create_subscription_payment ----------------------------------------------------

TEST(WalletCreateSubscriptionPayment, ValidationOrder) {
  struct Case {
    std::int64_t plan;
    const char* provider;
    const char* method;
    std::string error;
  };
  // The order of checks is plan, method, provider. Plan 0 with the unsupported stripe reports the
  // plan, and plan 3 with stripe and a blank method reports the method. The provider is compared
  // with case, so "EPAY" is not accepted.
  const Case cases[] = {
      {0, "stripe", "", "请选择有效的订阅套餐。"},
      {-1, "epay", "wxpay", "请选择有效的订阅套餐。"},
      {3, "stripe", " ", "请选择支付方式。"},
      {3, "EPAY", "wxpay", "当前桌面端暂不支持该订阅支付方式。"},
      {3, "stripe", "wxpay", "当前桌面端暂不支持该订阅支付方式。"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    auto args = with(session(g), {{"planId", c.plan}, {"paymentProvider", c.provider}, {"paymentMethod", c.method}});
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_create_subscription_payment", args)), c.error);
    // These checks are made locally, so the gateway must not have seen a request.
    EXPECT_EQ(g.count(), 0u);
  }
}

TEST(WalletCreateSubscriptionPayment, OrdersAndTexts) {
  // The provider is trimmed, and a blank one stands for epay, so each of these values has to reach
  // the same epay route.
  for (const char* provider : {" epay ", "", "\u3000"}) {
    FakeGateway g;
    g.push("POST /api/subscription/epay/pay",
           Reply::json(R"({"success": true, "data": {"pay_url": "https://pay/s", "out_trade_no": "T1"}})"));
    auto args = with(session(g), {{"planId", 3}, {"paymentProvider", provider}, {"paymentMethod", " alipay "}});
    // pay_url moves into url and out of params, which leaves the trade number. The default message
    // names a subscription order, unlike the one for a top-up.
    EXPECT_EQ(qv::test::ok_text(qv::test::run_command("wallet_create_subscription_payment", args)),
              R"({"success":true,"url":"https://pay/s","params":{"out_trade_no":"T1"},"message":"订阅订单已创建。"})");
    ASSERT_EQ(g.count(), 1u);
    EXPECT_EQ(g.requests()[0].body, R"({"payment_method":"alipay","plan_id":3})");
  }
  struct Case {
    Reply reply;
    std::string error;
  };
  // The rules match those of the top-up payment, here with a data: address that is not accepted,
  // but the texts name the subscription, so they must not be shared between the two commands.
  const Case cases[] = {
      {Reply::json(R"({"success": true, "data": {"url": "data:text/html,x"}})"), "订阅支付接口未返回支付地址。"},
      {Reply::json(R"({"success": false})", 403), "订阅订单创建失败：HTTP 403 Forbidden"},
      {Reply::json(kHtml, 502), "订阅支付接口返回了无法解析的响应：HTTP 502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    auto args = with(session(g), {{"planId", 3}, {"paymentProvider", "epay"}, {"paymentMethod", "wxpay"}});
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_create_subscription_payment", args)), c.error);
  }
  // The texts for a top-up and a subscription order differ in the connection failure as well.
  auto args = with(session(qv::test::refused_url()),
                   {{"planId", 3}, {"paymentProvider", "epay"}, {"paymentMethod", "wxpay"}});
  auto refused = qv::test::run_command("wallet_create_subscription_payment", args);
  EXPECT_EQ(qv::test::error_text(refused).rfind("订阅订单创建失败：" + kConnPrefix, 0), 0u) << refused.text;
}

// ---- wallet_subscription_plans -------------------------------------------------------------

TEST(WalletSubscriptionPlans, PlansWithAliasesDroppedElementsAndFlags) {
  FakeGateway g;
  // items is not a list, so list is used. In the first element the inner plan object counts, with
  // id "12" and not the outer 99. The second is dropped because enabled is "0". The last four go
  // too: no id, a fractional title, a plan that is not an object, and a bare number. Two of the
  // seven elements remain.
  g.push("GET /api/subscription/plans", Reply::ok(R"({"items": "x", "list": [
      {"plan": {"id": "12", "name": "基础", "price": "9.9", "quota": 250000, "enabled": true}, "id": 99},
      {"id": 3.9, "title": "进阶", "enabled": "0"},
      {"planId": 4, "title": 7, "total_amount": 5000000, "durationUnit": "year", "durationValue": 2.7,
       "allow_balance_pay": "yes", "allowBalancePay": false, "allowWalletOverflow": 0},
      {"title": "无编号"},
      {"id": 5, "title": 2.5},
      {"plan": "x"},
      8
  ]})"));
  // Quota is shown in dollars: 250000 / 500000 = 0.5 and 5000000 / 500000 = 10. The title 7
  // becomes text and a duration of 2.7 is cut to 2. "yes" is not a recognised flag value, so
  // allow_balance_pay takes its default true, and the false under allowBalancePay does not
  // override it; the 0 for overflow does count as false.
  EXPECT_TRUE(qv::test::json_is(qv::test::ok_text(qv::test::run_command("wallet_subscription_plans", session(g))), R"({
    "plans": [
      {"id": 12, "title": "基础", "subtitle": "", "price_amount": 9.9, "currency": "USD",
       "duration_unit": "month", "duration_value": 1, "custom_seconds": 0, "total_quota_usd": 0.5,
       "quota_reset_period": "never", "quota_reset_custom_seconds": 0, "allow_balance_pay": true,
       "allow_wallet_overflow": true},
      {"id": 4, "title": "7", "subtitle": "", "price_amount": 0.0, "currency": "USD",
       "duration_unit": "year", "duration_value": 2, "custom_seconds": 0, "total_quota_usd": 10.0,
       "quota_reset_period": "never", "quota_reset_custom_seconds": 0, "allow_balance_pay": true,
       "allow_wallet_overflow": false}
    ]
  })"));
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/subscription/plans");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
}

TEST(WalletSubscriptionPlans, EmptyListsAndFailures) {
  // An empty items list is an answer in itself: the search stops there, although records holds a
  // valid plan. A list under plans is not recognised. Both cases, like missing data, give an empty
  // result and not an error.
  for (const char* body : {R"({"success": true})", R"({"success": true, "data": {"items": [], "records": [{"id": 1, "title": "t"}]}})",
                           R"({"success": true, "data": {"plans": [{"id": 1, "title": "t"}]}})"}) {
    FakeGateway g;
    g.push(Reply::json(body));
    EXPECT_EQ(qv::test::ok_text(qv::test::run_command("wallet_subscription_plans", session(g))), R"({"plans":[]})") << body;
  }
  struct Case {
    Reply reply;
    std::string error;
  };
  // A refused request is told apart from an empty list: it gives an error with the command's
  // prefix.
  const Case cases[] = {
      {Reply::json(R"({"success": false})"), "读取订阅套餐失败：请求失败。"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_subscription_plans", session(g))), c.error);
  }
}

// ---- wallet_billing_history ----------------------------------------------------------------

TEST(WalletBillingHistory, PageAndSizeRules) {
  struct Case {
    Json page;      // null: absent
    Json size;      // null: absent
    bool send_null;  // send the nulls as members rather than leaving them out
    std::int64_t expected_page, expected_size;
  };
  // Defaults are page 1 and size 10. Given values are clamped: the page to at least 1, the size to
  // between 1 and 50. So 51 and 1000 become 50, and a size of 0 becomes 1 and not the default 10.
  const Case cases[] = {
      {nullptr, nullptr, false, 1, 10}, {nullptr, nullptr, true, 1, 10}, {0, 0, false, 1, 1},
      {-5, -3, false, 1, 1},            {1, 50, false, 1, 50},           {7, 51, false, 7, 50},
      {2, 1000, false, 2, 50},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(Reply::ok("[]"));
    Json args = with(session(g), {{"isAdmin", false}});
    // An explicit null has to behave like a missing member. The second row sends both nulls and
    // expects the same defaults as the first.
    if (!c.page.is_null() || c.send_null) args["page"] = c.page;
    if (!c.size.is_null() || c.send_null) args["pageSize"] = c.size;
    auto out = qv::test::run_command("wallet_billing_history", args);
    // The nulls are placeholders; the row's clamped numbers are filled in below, because the
    // result reports the page and size that were used and not the ones asked for.
    auto expected = qv::test::ordered(R"({"items": [], "total": 0, "page": null, "page_size": null, "source": "self"})");
    expected["page"] = c.expected_page;
    expected["page_size"] = c.expected_size;
    EXPECT_TRUE(qv::test::json_is(qv::test::ok_text(out), expected));
    ASSERT_EQ(g.count(), 1u);
    // The gateway is asked with the clamped values too, so the query and the reported page agree.
    EXPECT_EQ(g.requests()[0].target, "/api/user/topup/self?p=" + std::to_string(c.expected_page) +
                                          "&page_size=" + std::to_string(c.expected_size));
  }
}

TEST(WalletBillingHistory, ScopesItemsAndTotals) {
  FakeGateway g;
  // The total arrives as "1,234" and the list under rows. The entries 5 and "x" are not objects
  // and are skipped. In the last row money is "n/a", so the usable price 20 is taken instead.
  g.push("GET /api/user/topup", Reply::ok(R"({"total_count": "1,234", "rows": [
      {"id": "12", "userId": 3, "pay_amount": "9.90", "created_time": 1700000000, "status": 1, "order_no": "A1"},
      5, "x",
      {"id": 12.9, "user_id": 4, "amount": 10, "money": "n/a", "price": 20, "complete_time": "1700000100",
       "trade_no": "T9", "payment_method": "alipay", "status": "success"}]})"));
  auto out = qv::test::run_command("wallet_billing_history", with(session(g), {{"isAdmin", true}}));
  // Differently named fields meet in one shape: order_no becomes trade_no, created_time becomes
  // created_at and pay_amount becomes money. The id 12.9 is cut to 12 and the numeric status 1
  // becomes text. A missing amount is 0.0, while missing times and a missing payment method are
  // null.
  EXPECT_TRUE(qv::test::json_is(qv::test::ok_text(out), R"({
    "items": [
      {"id": 12, "user_id": 3, "amount": 0.0, "money": 9.9, "created_at": 1700000000,
       "completed_at": null, "status": "1", "trade_no": "A1", "payment_method": null},
      {"id": 12, "user_id": 4, "amount": 10.0, "money": 20.0, "created_at": null,
       "completed_at": 1700000100, "status": "success", "trade_no": "T9", "payment_method": "alipay"}
    ],
    "total": 1234,
    "page": 1,
    "page_size": 10,
    "source": "all"
  })"));
  ASSERT_EQ(g.count(), 1u);
  // With isAdmin true the target drops the /self part, and the source reads "all". Page and size
  // were not passed, so the defaults 1 and 10 appear in the query.
  EXPECT_EQ(g.requests()[0].target, "/api/user/topup?p=1&page_size=10");
  EXPECT_EQ(g.requests()[0].header("New-Api-User"), "7");

  struct Case {
    const char* data;
    std::size_t items;
    std::int64_t total;
  };
  // A total above zero is taken as sent, so 57 stands beside 3 items. If it is missing or "0"
  // while there are items, the number of items is used. An items member that is an object is
  // passed over for list, data may itself be the list, and null data is an empty page. An empty
  // object still counts as an item.
  const Case cases[] = {
      {R"({"items": [{}, {}, {}], "total": 57})", 3, 57},
      {R"({"items": [{}, {}, {}]})", 3, 3},
      {R"({"items": [{}, {}, {}], "total": "0"})", 3, 3},
      {R"({"items": {}, "list": [{}, {}]})", 2, 2},
      {R"([{}, {}])", 2, 2},
      {"null", 0, 0},
  };
  for (const auto& c : cases) {
    FakeGateway g2;
    g2.push(Reply::ok(c.data));
    auto page = qv::test::run_command("wallet_billing_history", with(session(g2), {{"isAdmin", false}}));
    // Parsed because just two members matter here; the fields that empty items are given are not
    // part of this check.
    auto v = qv::json::parse_json(qv::test::ok_text(page)).value();
    EXPECT_EQ(v["items"].size(), c.items) << c.data;
    EXPECT_EQ(v["total"], c.total) << c.data;
  }
}

TEST(WalletBillingHistory, FailuresNameTheScope) {
  struct Case {
    bool admin;
    Reply reply;
    std::string error;
  };
  // The prefix says which orders were asked for, one's own or everybody's, followed by the
  // gateway's message or the general text.
  const Case cases[] = {
      {false, Reply::json(R"({"success": false, "message": "无权访问"})"), "读取订单历史失败（我的订单）：无权访问"},
      {true, Reply::json(R"({"success": false})"), "读取订单历史失败（全部订单）：请求失败。"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_billing_history", with(session(g), {{"isAdmin", c.admin}}))), c.error);
  }
  auto refused = qv::test::run_command("wallet_billing_history", with(session(qv::test::refused_url()), {{"isAdmin", true}}));
  EXPECT_EQ(qv::test::error_text(refused).rfind("读取订单历史失败（全部订单）：" + kConnPrefix, 0), 0u) << refused.text;
}

// ---- arguments -----------------------------------------------------------------------------

TEST(WalletCommands, ArgumentsAreDecodedInTableOrder) {
  // planId, paymentProvider and paymentMethod are all absent, and the text must name planId, the
  // first of them. The base address "x" leads nowhere, but the argument error has to come before
  // it is used.
  auto a = qv::test::run_command("wallet_create_subscription_payment", Json{{"apiBaseUrl", "x"}, {"token", "t"}, {"userId", 1}});
  EXPECT_NE(a.text.find("planId"), std::string::npos) << a.text;
  auto b = qv::test::run_command("wallet_billing_history", Json{{"apiBaseUrl", "x"}, {"token", "t"}, {"userId", 1}});
  EXPECT_NE(b.text.find("isAdmin"), std::string::npos) << b.text;
  // Numbers written as text are accepted in gateway replies but not in command arguments: "10" is
  // an error that names amount.
  auto c = qv::test::run_command("wallet_amount_quote", Json{{"apiBaseUrl", "x"}, {"token", "t"}, {"userId", 1}, {"amount", "10"}});
  EXPECT_NE(c.text.find("amount"), std::string::npos) << c.text;
}

// ---- wallet_summary ------------------------------------------------------------------------

TEST(WalletSummary, ConvertsQuotaToDollars) {
  struct Case {
    const char* user;
    const char* summary;
  };
  // Dollars are quota / 500000: 1250000 gives 2.5 and the text "500000" gives 1.0. The affiliate
  // quota appears twice, raw as 250000 and converted as 0.5. remaining_quota serves as the balance
  // when quota is missing, and it may be negative. The aff_code "X" of the last record is not
  // carried into the summary, and missing counters become 0.
  const Case cases[] = {
      {R"({"id": 1, "username": "u", "quota": 1250000, "used_quota": "500000", "aff_quota": 250000,
           "aff_history_quota": 1000, "aff_count": 3, "request_count": 42})",
       R"({
         "current_balance": 2.5, "total_usage": 1.0, "request_count": 42, "affiliate_code": "",
         "affiliate_count": 3, "affiliate_quota": 250000, "affiliate_history_quota": 1000,
         "pending_affiliate_usd": 0.5, "recent_24h_usd": 0.0, "payment_amount_cny": 0.0,
         "can_redeem": true, "plans": []
       })"},
      {R"({"id": 1, "username": "u"})",
       R"({
         "current_balance": 0.0, "total_usage": 0.0, "request_count": 0, "affiliate_code": "",
         "affiliate_count": 0, "affiliate_quota": 0, "affiliate_history_quota": 0,
         "pending_affiliate_usd": 0.0, "recent_24h_usd": 0.0, "payment_amount_cny": 0.0,
         "can_redeem": true, "plans": []
       })"},
      {R"({"id": 1, "username": "u", "remaining_quota": -500000, "aff_code": "X"})",
       R"({
         "current_balance": -1.0, "total_usage": 0.0, "request_count": 0, "affiliate_code": "",
         "affiliate_count": 0, "affiliate_quota": 0, "affiliate_history_quota": 0,
         "pending_affiliate_usd": 0.0, "recent_24h_usd": 0.0, "payment_amount_cny": 0.0,
         "can_redeem": true, "plans": []
       })"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push("GET /api/user/self", Reply::ok(c.user));
    auto expected = qv::test::ordered(R"({"summary": null, "billing_history": []})");
    expected["summary"] = qv::test::ordered(c.summary);
    EXPECT_TRUE(qv::test::json_is(qv::test::ok_text(qv::test::run_command("wallet_summary", session(g))), expected));
    auto reqs = g.requests();
    // The user record is the one request made. The empty plans and billing_history are fixed parts
    // of the result here and do not come from further calls.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(reqs[0].header("New-Api-User"), "7");
  }
}

TEST(WalletSummary, UserRecordFailuresPassThroughUnchanged) {
  struct Case {
    Reply reply;
    std::string error;
  };
  // Unlike the other wallet commands, this one adds no prefix of its own. Missing data on a
  // successful reply is reported as a failed token check, while a record with an id but no
  // username is unreadable. Status 401 gives the status line.
  const Case cases[] = {
      {Reply::json(R"({"success": true})"), "授权令牌验证失败。"},
      {Reply::json(R"({"success": false, "message": "令牌已过期"})"), "令牌已过期"},
      {Reply::json(R"({"success": false})"), "请求失败。"},
      {Reply::json(R"({"success": true, "data": {"id": 1}})"), "Quenvara 返回了无法解析的响应：HTTP 200 OK"},
      {Reply::json(R"({"success": false})", 401), "请求失败：HTTP 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    g.push(c.reply);
    EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_summary", session(g))), c.error);
    // One request even after a failure, so the command does not retry.
    EXPECT_EQ(g.count(), 1u);
  }
  auto refused = qv::test::run_command("wallet_summary", session(qv::test::refused_url()));
  EXPECT_EQ(qv::test::error_text(refused).rfind(kConnPrefix, 0), 0u) << refused.text;
}

TEST(WalletCreatePayment, DeeplyNestedReplies) {
  auto nested = [](int depth) {
    std::string s = R"("https://pay/deep")";
    for (int i = 0; i < depth; ++i) s = R"({"data":)" + s + "}";
    return R"({"success":true,"data":)" + s + "}";
  };
  FakeGateway g;
  // Two replies for two runs with the same arguments; the order matters, because the first run
  // must get the shallow one.
  g.push(Reply::json(nested(120)));
  g.push(Reply::json(nested(5000)));
  auto args = with(session(g), {{"amount", 10}, {"paymentMethod", "wxpay"}});
  // At depth 120 the address must still be found. At 5000 the reply must be refused as unreadable
  // in an orderly way, so the limit on nesting lies somewhere between the two.
  auto found = qv::test::run_command("wallet_create_payment", args);
  ASSERT_TRUE(found.ok) << found.text;
  EXPECT_NE(found.text.find(R"("url":"https://pay/deep")"), std::string::npos);
  EXPECT_EQ(qv::test::error_text(qv::test::run_command("wallet_create_payment", args)), "支付接口返回了无法解析的响应：HTTP 200 OK");
}
