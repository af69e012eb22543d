/*
 * Feeds tables of JSON texts to the wallet readers and compares what comes out: payment addresses
 * and parameters, top-up options, payment records, plans and the redemption message. A case text
 * becomes a Json through j(), goes through one reader, and most structured results are turned back
 * into compact text, so key order, number formatting and nulls are checked along with the values.
 * The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wallet/payment.hpp"
#include "wallet/records.hpp"

using namespace qv::wallet;
using qv::json::Json;

namespace {
// The result is unwrapped without a check, so a case text has to be valid JSON.
Json j(const char* text) { return qv::json::parse_json(text).value(); }
std::string dump(const qv::json::Ordered& v) { return qv::json::dump_compact(v); }
}  // namespace

TEST(PaymentReaders, IsPaymentUrl) {
  // Leading blanks are skipped, the ideographic space U+3000 included, and a scheme with nothing
  // after it is enough.
  for (const char* yes : {"https://p.example/x", "http://", "https://", " \u3000weixin://wxpay/1", "alipay://x"}) {
    EXPECT_TRUE(is_payment_url(yes)) << yes;
  }
  for (const char* no : {"HTTPS://p.example", "ftp://p.example", "javascript:void 0", "data:text/html,x",
                         "file:///etc/passwd", "/pay", "p.example/pay", "", "http:/x"}) {
    EXPECT_FALSE(is_payment_url(no)) << no;
  }
}

TEST(PaymentReaders, FindPaymentUrl) {
  struct Case {
    const char* data;
    std::optional<std::string> url;
  };
  // A value that is no payment address does not end the search: the ftp url gives way to payUrl,
  // and the number 12 to the address inside data. An address at the top level wins over a nested
  // one, as qrcode does over data.url. Arrays are not entered, and a text is returned with its
  // blanks.
  const Case cases[] = {
      {R"({"url": "ftp://x", "payUrl": "https://pay/1"})", "https://pay/1"},
      {R"({"result": {"payload": {"codeUrl": "https://pay/2"}}})", "https://pay/2"},
      {R"("https://pay/3")", "https://pay/3"},
      {R"(" https://pay/untrimmed ")", " https://pay/untrimmed "},
      {R"({"items": [{"url": "https://pay/4"}]})", std::nullopt},
      {R"([{"url": "https://pay/4"}])", std::nullopt},
      {R"({"data": {"url": "https://deep"}, "qrcode": "weixin://top"})", "weixin://top"},
      {R"({"url": 12, "data": {"pay_url": "https://n"}})", "https://n"},
      {R"({"params": {"url": "https://in-params", "trade": "1"}})", "https://in-params"},
      {R"({"url": "javascript:void 0"})", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_payment_url(j(c.data)), c.url) << c.data;

  // A hostile nesting deeper than a parsed answer could be ends the search without a crash.
  Json deep = "https://too-deep";
  // Each turn wraps the value once more, so the address ends up 100000 objects down.
  for (int i = 0; i < 100000; ++i) deep = Json{{"data", std::move(deep)}};
  // Past the depth limit the answer is the same as for data without an address.
  EXPECT_EQ(find_payment_url(deep), std::nullopt);
}

TEST(PaymentReaders, FindPaymentParams) {
  struct Case {
    const char* data;
    const char* params;
  };
  // Address keys are taken out of the chosen object and the rest is kept, nulls included: url,
  // trade and sign leave sign and trade. If params holds nothing but an address, the outer object
  // is used instead, and the url nested in it stays, because only the object's own keys are
  // filtered. A data that is text is passed over for payload.
  const Case cases[] = {
      {R"({"params": {"url": "https://p", "trade": "1", "sign": null}})", R"({"sign":null,"trade":"1"})"},
      {R"({"params": {"url": "https://p"}, "pid": "7"})", R"({"params":{"url":"https://p"},"pid":"7"})"},
      {R"({"payUrl": "https://p"})", "null"},
      {R"("https://p")", "null"},
      {R"({"form": {"b": [1], "a": {"x": 1.5}, "qrCode": "x"}})", R"({"a":{"x":1.5},"b":[1]})"},
      {R"({"data": "text", "payload": {"z": true}})", R"({"z":true})"},
      {"null", "null"},
  };
  // A result without parameters is a JSON null, so it is compared as the text null.
  for (const auto& c : cases) EXPECT_EQ(qv::json::dump_compact(find_payment_params(j(c.data))), c.params) << c.data;
}

TEST(PaymentReaders, AddressSkipsTopLevelUrlsThatAreNotPaymentAddresses) {
  const Json data = j(R"({"pay_url": "https://pay/ok"})");
  // A top-level text that fails the address check must not hide the good address in data.
  for (const char* top : {"   ", "javascript:void 0", "/relative/pay", "data:text/html,x", "file:///x"}) {
    EXPECT_EQ(payment_address(top, data), "https://pay/ok") << top;
  }
  EXPECT_EQ(payment_address(std::nullopt, data), "https://pay/ok");
  EXPECT_EQ(payment_address("http://pay/top", data), "http://pay/top");
  // With no address in either place the rejected text is not handed back.
  EXPECT_EQ(payment_address("javascript:void 0", nullptr), std::nullopt);
}

TEST(TopupOptions, DiscountKeyAndOption) {
  // Whole amounts lose their fraction, so 50.0 finds the rate stored under the key 50.
  EXPECT_EQ(discount_key(50.0), "50");
  EXPECT_EQ(discount_key(10.5), "10.5");
  EXPECT_EQ(discount_key(0.1), "0.1");
  // A whole amount beyond the signed 64-bit range is clamped to its maximum.
  EXPECT_EQ(discount_key(1e20), "9223372036854775807");
  EXPECT_EQ(discount_key(1234567.25), "1234567.25");

  // The values are price factors: 0.9 means 10 percent off. Only factors between 0 and 1, both
  // excluded, count as a discount, so 1.0, 1.2, 0.0 and NaN give none.
  NumberMap d{{"50", 0.9}, {"20", 0.85}, {"10", 1.0}, {"30", 1.2}, {"40", 0.0}, {"60", 0.5},
              {"70", std::nan("")}, {"10.5", 0.8}};
  struct Case {
    double amount, price;
    std::string json;
  };
  // The saving is the undiscounted price less the price paid: 315 / 0.9 = 350, and 350 - 315 = 35.
  // A price of 0 or below keeps its percentage but has no saving, and a NaN price is written as
  // null.
  const Case cases[] = {
      {50, 315, R"({"quota_usd":50.0,"pay_amount_cny":315.0,"discount_percent":10,"save_cny":35.0})"},
      {20, 0, R"({"quota_usd":20.0,"pay_amount_cny":0.0,"discount_percent":15,"save_cny":null})"},
      {10, 70, R"({"quota_usd":10.0,"pay_amount_cny":70.0,"discount_percent":null,"save_cny":null})"},
      {30, 70, R"({"quota_usd":30.0,"pay_amount_cny":70.0,"discount_percent":null,"save_cny":null})"},
      {40, 70, R"({"quota_usd":40.0,"pay_amount_cny":70.0,"discount_percent":null,"save_cny":null})"},
      {60, -1, R"({"quota_usd":60.0,"pay_amount_cny":-1.0,"discount_percent":50,"save_cny":null})"},
      {70, 7, R"({"quota_usd":70.0,"pay_amount_cny":7.0,"discount_percent":null,"save_cny":null})"},
      {10.5, 8, R"({"quota_usd":10.5,"pay_amount_cny":8.0,"discount_percent":20,"save_cny":2.0})"},
      {80, std::nan(""), R"({"quota_usd":80.0,"pay_amount_cny":null,"discount_percent":null,"save_cny":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(topup_option_to_json(make_topup_option(c.amount, c.price, d))), c.json) << c.amount;
}

TEST(BillingRecords, RecordFields) {
  // Number texts are read as numbers and the integer status as text. pay_amount fills money, not
  // amount, which stays 0.0.
  auto r = parse_payment_record(
      j(R"({"id": "12", "userId": 3, "pay_amount": "9.90", "created_time": 1700000000, "status": 1,
            "order_no": "A1", "pay_method": "wxpay"})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(dump(payment_record_to_json(*r)),
            R"({"id":12,"user_id":3,"amount":0.0,"money":9.9,"created_at":1700000000,"completed_at":null,)"
            R"("status":"1","trade_no":"A1","payment_method":"wxpay"})");
  // An unreadable money passes the turn to the next alias, pay_amount.
  EXPECT_EQ(parse_payment_record(j(R"({"money": "x", "pay_amount": 20})"))->money, 20.0);
  EXPECT_EQ(parse_payment_record(j(R"({"id": 12.9})"))->id, 12);
  EXPECT_EQ(parse_payment_record(j(R"({"id": 1e30})"))->id, std::numeric_limits<std::int64_t>::max());
  // The text nan does read as a number, so the id is 0 and not null as for a missing id.
  EXPECT_EQ(parse_payment_record(j(R"({"id": "nan"})"))->id, 0);
  // An empty object is still a record; only a value that is no object, as below, gives none.
  EXPECT_EQ(dump(payment_record_to_json(*parse_payment_record(j("{}")))),
            R"({"id":null,"user_id":null,"amount":0.0,"money":0.0,"created_at":null,"completed_at":null,)"
            R"("status":null,"trade_no":null,"payment_method":null})");
  EXPECT_FALSE(parse_payment_record(j("[1]")));
}

TEST(BillingRecords, ListAndTotal) {
  struct Case {
    const char* data;
    std::size_t items;
    std::int64_t total;
  };
  // The total is what the answer states, not a count: three items without a total give 0. A wrong
  // type under items moves on to list, but an empty items array ends the search. Elements that are
  // no objects are dropped, so [1, "x", {"id": 5}] gives one record.
  const Case cases[] = {
      {R"({"items": [{}, {}, {}], "total": 57})", 3, 57},
      {R"({"items": [{}, {}, {}]})", 3, 0},
      {R"({"total_count": "1,234", "rows": [{}]})", 1, 1234},
      {R"({"items": {}, "list": [{}, {}]})", 2, 0},
      {R"([{}, {}])", 2, 0},
      {R"([1, "x", {"id": 5}])", 1, 0},
      {R"({"total": "x", "count": 4, "data": []})", 0, 4},
      {R"({"items": [], "list": [{}]})", 0, 0},
      {"5", 0, 0},
  };
  for (const auto& c : cases) {
    Json d = j(c.data);
    EXPECT_EQ(parse_payment_records(&d).size(), c.items) << c.data;
    EXPECT_EQ(read_total(&d), c.total) << c.data;
  }
  EXPECT_TRUE(parse_payment_records(nullptr).empty());
  EXPECT_EQ(read_total(nullptr), 0);
}

TEST(SubscriptionPlans, Lists) {
  struct Case {
    const char* data;
    std::vector<std::int64_t> ids;
  };
  // A plan key replaces the object around it: id 4 wins over 99, and a plan that is text drops the
  // entry. An entry needs a readable id and a title that is text or an integer; an empty title
  // passes, 2.5 does not. Only false, 0, "0" and "false" hide a plan, while values without a
  // boolean reading, such as "False" or 0.0, leave it listed.
  const Case cases[] = {
      {R"({"items": [], "records": [{"id": 1, "title": "a"}]})", {}},
      {R"({"items": "x", "list": [{"id": 2, "title": "b"}]})", {2}},
      {R"([{"id": 3, "title": "c"}, {"plan": {"id": 4, "title": "d"}, "id": 99}, {"plan": "x", "id": 5, "title": "e"}])",
       {3, 4}},
      {R"([{"id": "12", "title": "t"}, {"id": 3.9, "title": "t"}, {"id": "x", "plan_id": 8, "title": "t"},
          {"title": "no id"}, {"id": 1, "title": 2.5}, {"id": 7, "title": 7}, {"id": 0, "title": ""}, 5])",
       {12, 3, 8, 7, 0}},
      {R"([{"id": 1, "title": "t", "enabled": false}, {"id": 2, "title": "t", "enabled": 0},
          {"id": 3, "title": "t", "enabled": "0"}, {"id": 4, "title": "t", "enabled": "false"},
          {"id": 5, "title": "t", "enabled": "False"}, {"id": 6, "title": "t", "enabled": "no"},
          {"id": 7, "title": "t", "enabled": 0.0}, {"id": 8, "title": "t", "enabled": null}])",
       {5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    Json d = j(c.data);
    std::vector<std::int64_t> ids;
    // Ids are collected in list order, so the comparison also proves that the order is kept.
    for (const auto& p : parse_plans(&d)) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids) << c.data;
  }
  EXPECT_TRUE(parse_plans(nullptr).empty());
}

TEST(SubscriptionPlans, Fields) {
  auto plan = [](const char* text) { return *parse_plan(j(text)); };
  EXPECT_EQ(dump(subscription_plan_to_json(plan(R"({"id": 1, "name": 7})"))),
            R"({"id":1,"title":"7","subtitle":"","price_amount":0.0,"currency":"USD","duration_unit":"month",)"
            R"("duration_value":1,"custom_seconds":0,"total_quota_usd":null,"quota_reset_period":"never",)"
            R"("quota_reset_custom_seconds":0,"allow_balance_pay":true,"allow_wallet_overflow":true})");
  // Here allow_balance_pay is present but unreadable, so the default true applies and
  // allowBalancePay is not consulted. Quota units divide by 500000: 5000000 gives 10.0. Negative
  // seconds become 0, and 1e30 is clamped.
  EXPECT_EQ(dump(subscription_plan_to_json(plan(R"({"planId": 2, "title": "Pro", "description": "d", "money": "-9.5",
      "currency": "CNY", "durationUnit": "day", "durationValue": 2.7, "customSeconds": -1,
      "total_amount": 5000000, "reset_period": "daily", "quotaResetCustomSeconds": "1e30",
      "allow_balance_pay": "yes", "allowBalancePay": false, "allowWalletOverflow": 0})"))),
            R"({"id":2,"title":"Pro","subtitle":"d","price_amount":-9.5,"currency":"CNY","duration_unit":"day",)"
            R"("duration_value":2,"custom_seconds":0,"total_quota_usd":10.0,"quota_reset_period":"daily",)"
            R"("quota_reset_custom_seconds":9223372036854775807,"allow_balance_pay":true,"allow_wallet_overflow":false})");
  EXPECT_EQ(plan(R"({"id": 1, "title": "t", "quota": 250000})").total_quota_usd, 0.5);
  // Zero is a readable number, so quota is not tried, and a total of zero or less means no total
  // at all.
  EXPECT_EQ(plan(R"({"id": 1, "title": "t", "total_amount": 0, "quota": 5000000})").total_quota_usd, std::nullopt);
  EXPECT_EQ(plan(R"({"id": 1, "title": "t", "total_amount": -5})").total_quota_usd, std::nullopt);
  EXPECT_EQ(plan(R"({"id": 1, "title": "t", "total_amount": "x", "quota": 500000})").total_quota_usd, 1.0);
  // Negative and NaN durations become 0, unlike a missing one, which defaults to 1.
  EXPECT_EQ(plan(R"({"id": 1, "title": "t", "duration_value": -1})").duration_value, 0);
  EXPECT_EQ(plan(R"({"id": 1, "title": "t", "duration_value": "nan"})").duration_value, 0);
  EXPECT_FALSE(plan(R"({"id": 1, "title": "t", "allowBalancePay": 0})").allow_balance_pay);
  EXPECT_EQ(plan(R"({"id": 1e300, "title": "t"})").id, std::numeric_limits<std::int64_t>::max());
}

TEST(Redemption, Message) {
  EXPECT_EQ(redeem_message(2500000), "兑换成功，已增加 $5.00 额度。");
  EXPECT_EQ(redeem_message(0), "兑换成功，已增加 $0.00 额度。");
  EXPECT_EQ(redeem_message(-500000), "兑换成功，已增加 $-1.00 额度。");
  // 2500 / 500000 is 0.005, which is shown rounded up to 0.01.
  EXPECT_EQ(redeem_message(2500), "兑换成功，已增加 $0.01 额度。");
}
