// The wallet commands: summary, top-up options and quotes, redemption, affiliate code, payment
// and subscription orders, subscription plans and billing history.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "wallet/commands.hpp"
#include "gateway/account.hpp"
#include "gateway/client.hpp"
#include "gateway/records.hpp"
#include "gateway/reply.hpp"
#include "support/number.hpp"
#include "support/text.hpp"
#include "wallet/payment.hpp"
#include "wallet/records.hpp"
#include "wallet/values.hpp"

namespace qv::wallet {
namespace {

using command::Args;
using command::ArgKind;
using command::CommandResult;
using gateway::ApiSession;
using gateway::HttpClient;
using gateway::Method;

// Shared by the quote and the top-up order, so both refuse a bad amount with the same text.
constexpr std::string_view kInvalidAmountText = "请输入有效的充值金额。";
// Shared by the two order commands, which give it when the trimmed method is empty.
constexpr std::string_view kNoPaymentMethodText = "请选择支付方式。";

// The envelope's data as a tolerant JSON value; absent stays absent.
std::optional<Json> data_of(const gateway::ApiEnvelope& env) {
  if (!env.data) return std::nullopt;
  return json::to_json(*env.data);
}

// The pointer borrows from the optional, which must stay in place while the pointer is in use.
// Null stands for absent data and is handed to the parsers as such.
const Json* ptr(const std::optional<Json>& v) { return v ? &*v : nullptr; }

// A GET judged by the standard rule; every failure is wrapped in `prefix`.
asio::awaitable<Result<std::optional<Json>>> get_data(HttpClient& client, const ApiSession& session,
                                                      std::string_view path, std::string_view prefix) {
  // The client, session, path and prefix are references or views that stay in use across
  // suspension points, so the caller must keep what they refer to alive until the result is back.
  auto answer = co_await gateway::send_with_retry(client, gateway::session_request(Method::Get, session, path));
  if (!answer) co_return gateway::error_with_lead(prefix, answer.error());
  // A reply that arrived can still be a refusal; it gets the same lead as a failed send.
  auto env = gateway::accepted_answer(*answer);
  if (!env) co_return gateway::error_with_lead(prefix, env.error());
  // An accepted answer without data is a success holding an empty optional, and the caller decides
  // what that means.
  co_return data_of(*env);
}

// ---- summary -------------------------------------------------------------------------------

asio::awaitable<CommandResult> wallet_summary(Args args) {
  ApiSession session = args.session();
  auto profile = co_await gateway::fetch_user_self(std::move(session));
  if (!profile) co_return profile.take_error();
  // Profile fields are optional; a missing one counts as 0 in both helpers, so it does not fail
  // the command.
  auto units = [](const std::optional<std::int64_t>& v) { return v.value_or(0); };
  auto usd = [](const std::optional<std::int64_t>& v) { return gateway::quota_usd(v.value_or(0)); };

  Ordered summary = Ordered::object();
  summary["current_balance"] = usd(profile->quota);
  summary["total_usage"] = usd(profile->used_quota);
  summary["request_count"] = units(profile->request_count);
  // Left empty here: wallet_affiliate_code fetches the code with a request of its own.
  summary["affiliate_code"] = "";
  summary["affiliate_count"] = units(profile->aff_count);
  // The same aff_quota is given twice: here in raw quota units, and below as pending_affiliate_usd
  // in dollars.
  summary["affiliate_quota"] = units(profile->aff_quota);
  summary["affiliate_history_quota"] = units(profile->aff_history_quota);
  summary["pending_affiliate_usd"] = usd(profile->aff_quota);
  // From here on the values are fixed and do not depend on the profile. The configured can_redeem
  // comes from wallet_topup_info, and the orders come from wallet_billing_history.
  summary["recent_24h_usd"] = 0.0;
  summary["payment_amount_cny"] = 0.0;
  summary["can_redeem"] = true;
  summary["plans"] = Ordered::array();

  Ordered out = Ordered::object();
  out["summary"] = std::move(summary);
  out["billing_history"] = Ordered::array();
  co_return out;
}

// ---- top-up options and quote --------------------------------------------------------------

// The gateway's price in yuan for a whole number of dollars. The reply is read as a bare JSON
// value, not as the envelope: a readable number is the price whatever `success` says.
asio::awaitable<Result<double>> quote_topup_amount(HttpClient& client, const ApiSession& session,
                                                   std::int64_t amount) {
  auto request = gateway::session_request(Method::Post, session, "/api/user/amount");
  gateway::set_json_body(request, json::dump_compact(Json{{"amount", amount}}));
  auto answer = co_await gateway::send_with_retry(client, std::move(request));
  if (!answer) co_return gateway::error_with_lead("金额试算失败：", answer.error());
  std::optional<Json> reply;
  // The body may be missing or may not parse; both cases leave `reply` empty and meet in the one
  // check below.
  if (answer->body) {
    if (auto parsed = json::parse_json(*answer->body)) reply = std::move(*parsed);
  }
  // Tested before the status, so a 502 with an HTML page is reported as unreadable, with its
  // status. Only a JSON body under a non-2xx status gets the plain failure text.
  if (!reply) co_return err(gateway::status_text("金额试算返回了无法解析的响应：", answer->status));
  if (!gateway::is_2xx(answer->status)) co_return err(gateway::status_text("金额试算失败：", answer->status));
  auto price = read_number(*reply);
  // A 2xx reply without a readable number is an error and not a price of 0, which would look like
  // a free top-up.
  if (!price) co_return err("金额试算响应中缺少有效金额。");
  co_return *price;
}

// Prices a single amount through quote_topup_amount, the same request wallet_topup_info makes for
// each listed amount.
asio::awaitable<CommandResult> wallet_amount_quote(Args args) {
  ApiSession session = args.session();
  double amount = args.number("amount");
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  // isfinite is needed beside the comparison: NaN <= 0 is false, so NaN would pass the second test
  // alone. The second test refuses 0 and -5.
  if (!std::isfinite(amount) || amount <= 0) co_return err(std::string(kInvalidAmountText));
  // The request carries an int64, so the double is converted first. wallet_create_payment converts
  // in the same way, which keeps the quoted and the ordered amount equal; change both together.
  auto price = co_await quote_topup_amount(*client, session, num::saturating_i64(amount));
  if (!price) co_return price.take_error();
  Ordered out = Ordered::object();
  // JSON has no form for infinity or NaN, so such a price is written as null.
  out["amount_cny"] = json::finite_or_null(*price);
  co_return out;
}

// Reads the top-up configuration, then asks for a price for each listed amount, so three amounts
// take at least four requests. It is all or nothing: when one quote fails, no partial list is
// returned.
asio::awaitable<CommandResult> wallet_topup_info(Args args) {
  constexpr std::string_view kPrefix = "读取充值配置失败：";
  ApiSession session = args.session();
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  auto data = co_await get_data(*client, session, "/api/user/topup/info", kPrefix);
  if (!data) co_return data.take_error();

  // Points into `data`, which lives until the coroutine ends; null when the answer carried no
  // data.
  const Json* config = ptr(*data);
  std::vector<double> amounts = parse_amount_list(member(config, "amount_options"));
  NumberMap discounts = parse_number_map(member(config, "discount"));
  // Only a readable false turns redemption off; a missing or unreadable value leaves it on.
  bool can_redeem = value_as_bool(member(config, "enable_redemption")).value_or(true);

  // One price request at a time, in the gateway's order; the first failure ends the command.
  std::vector<TopupOption> options;
  options.reserve(amounts.size());
  for (double amount : amounts) {
    auto price = co_await quote_topup_amount(*client, session, num::saturating_i64(amount));
    // The quote's error already has a lead of its own. The configuration lead goes in front of it,
    // so the text names both the command's task and the step that failed.
    if (!price) co_return gateway::error_with_lead(kPrefix, price.error());
    // The option keeps the double from the list, because its text is the key into the discount
    // table: 9.5 is looked up as "9.5", although the price request carried an int64.
    options.push_back(make_topup_option(amount, *price, discounts));
  }
  // Stable, so options with equal amounts keep the gateway's order.
  std::stable_sort(options.begin(), options.end(),
                   [](const TopupOption& a, const TopupOption& b) { return a.quota_usd < b.quota_usd; });

  Ordered plans = Ordered::array();
  for (const auto& o : options) plans.push_back(topup_option_to_json(o));
  Ordered out = Ordered::object();
  out["can_redeem"] = can_redeem;
  out["plans"] = std::move(plans);
  co_return out;
}

// ---- redemption ----------------------------------------------------------------------------

// `data`, the quota added, is a JSON integer within int64 or null.
constexpr gateway::LenientRules kRedeemRules{
    "兑换接口返回了无法解析的响应：", "兑换失败：", false, false,
    [](const json::Node& data) { return data.as_i64().has_value(); }};

asio::awaitable<CommandResult> wallet_redeem_code(Args args) {
  ApiSession session = args.session();
  // Trimmed before the test, so a code made only of spaces is refused without a request, and
  // spaces around a pasted code are not sent.
  std::string code = text::trimmed(args.text("code"));
  if (code.empty()) co_return err("请输入兑换码。");
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();

  auto request = gateway::session_request(Method::Post, session, "/api/user/topup");
  gateway::set_json_body(request, json::dump_compact(Json{{"key", code}}));
  auto answer = co_await gateway::send_with_retry(*client, std::move(request));
  if (!answer) co_return gateway::error_with_lead("兑换码提交失败：", answer.error());
  auto reply = gateway::lenient_answer(*answer, kRedeemRules);
  if (!reply) co_return reply.take_error();
  // The predicate in kRedeemRules lets through only data that fits int64, so as_i64 holds a value
  // here; loosening that predicate would make this dereference invalid. Absent data counts as 0.
  const std::int64_t added = reply->data ? *reply->data->as_i64() : 0;  // checked by the rules
  Ordered out = Ordered::object();
  out["success"] = true;
  out["added_quota"] = added;
  // The gateway's message wins unless it is missing or blank. The fallback text shows `added` in
  // dollars, while added_quota stays in raw units.
  out["message"] = (reply->message && !text::is_blank(*reply->message)) ? *reply->message : redeem_message(added);
  co_return out;
}

// ---- affiliate code ------------------------------------------------------------------------

asio::awaitable<CommandResult> wallet_affiliate_code(Args args) {
  ApiSession session = args.session();
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  auto data = co_await get_data(*client, session, "/api/user/aff", "读取邀请链接失败：");
  if (!data) co_return data.take_error();
  std::optional<std::string> code;
  // Absent data, or data that yields no id string, ends as an empty string and not as an error.
  if (*data) code = value_to_id_string(**data);
  // The result is a bare JSON string, unlike the objects the other wallet commands return.
  co_return Ordered(code.value_or(""));
}

// ---- payment orders ------------------------------------------------------------------------

struct PaymentTexts {
  std::string_view send_failed;    // + the sender's text; also the lead of a refusal
  std::string_view unreadable;     // + HTTP status
  std::string_view no_address;
  std::string_view default_message;
};

// Both text sets live at namespace scope, so the reference and the views create_order keeps across
// its awaits stay valid.
constexpr PaymentTexts kTopupTexts{"支付订单创建失败：", "支付接口返回了无法解析的响应：", "支付接口未返回支付地址。",
                                   "支付订单已创建。"};
constexpr PaymentTexts kSubscriptionTexts{"订阅订单创建失败：", "订阅支付接口返回了无法解析的响应：",
                                          "订阅支付接口未返回支付地址。", "订阅订单已创建。"};

// Sends one order and turns the reply into the PaymentResult.
asio::awaitable<CommandResult> create_order(const ApiSession& session, std::string_view path, Json body,
                                            const PaymentTexts& texts) {
  // Both order commands end here after checking their arguments; they differ only in path, body
  // and texts. `session` is a reference into the caller's frame, so the caller has to await this
  // call before it returns.
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  auto request = gateway::session_request(Method::Post, session, path);
  gateway::set_json_body(request, json::dump_compact(body));
  auto answer = co_await gateway::send_with_retry(*client, std::move(request));
  if (!answer) co_return gateway::error_with_lead(texts.send_failed, answer.error());

  // A `message` of "success" in any letter case means created as well.
  const gateway::LenientRules rules{texts.unreadable, texts.send_failed, true, true};
  auto reply = gateway::lenient_answer(*answer, rules);
  if (!reply) co_return reply.take_error();
  // Absent data becomes JSON null, so the address search and the params search below can both take
  // a plain value.
  const Json data = json::to_json_or_null(reply->data);
  auto url = payment_address(reply->url, data);
  // An order without an address cannot be opened for payment, so this is an error even though the
  // reply was accepted. A success result therefore always has a url.
  if (!url) co_return err(std::string(texts.no_address));

  Ordered out = Ordered::object();
  out["success"] = true;
  out["url"] = *url;
  // Null when no form field is found. For example, data of {"params": {"pid": "7", "qrcode": "x"}}
  // gives {"pid": "7"}, because address members are left out.
  out["params"] = Ordered(find_payment_params(data));
  out["message"] = reply->message ? *reply->message : std::string(texts.default_message);
  co_return out;
}

asio::awaitable<CommandResult> wallet_create_payment(Args args) {
  ApiSession session = args.session();
  double amount = args.number("amount");
  std::string method = text::trimmed(args.text("paymentMethod"));
  // Both arguments are checked before create_order builds a client, so bad input causes no
  // request.
  if (!std::isfinite(amount) || amount <= 0) co_return err(std::string(kInvalidAmountText));
  if (method.empty()) co_return err(std::string(kNoPaymentMethodText));
  // An amount of 10 with the method " card " is sent as {"amount":10,"payment_method":"card"}.
  Json body{{"amount", num::saturating_i64(amount)}, {"payment_method", method}};
  co_return co_await create_order(session, "/api/user/pay", std::move(body), kTopupTexts);
}

asio::awaitable<CommandResult> wallet_create_subscription_payment(Args args) {
  ApiSession session = args.session();
  std::int64_t plan_id = args.i64("planId");
  std::string provider = text::trimmed(args.text("paymentProvider"));
  std::string method = text::trimmed(args.text("paymentMethod"));
  if (plan_id <= 0) co_return err("请选择有效的订阅套餐。");
  if (method.empty()) co_return err(std::string(kNoPaymentMethodText));
  // An empty provider is taken as epay. The comparison is case-sensitive, so "Epay" is refused.
  // The provider itself is not sent, since the path below already fixes it.
  if (!provider.empty() && provider != "epay") co_return err("当前桌面端暂不支持该订阅支付方式。");
  // The order names the plan by id only; no price goes with it.
  Json body{{"payment_method", method}, {"plan_id", plan_id}};
  co_return co_await create_order(session, "/api/subscription/epay/pay", std::move(body), kSubscriptionTexts);
}

// ---- subscription plans --------------------------------------------------------------------

asio::awaitable<CommandResult> wallet_subscription_plans(Args args) {
  ApiSession session = args.session();
  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  auto data = co_await get_data(*client, session, "/api/subscription/plans", "读取订阅套餐失败：");
  if (!data) co_return data.take_error();
  Ordered plans = Ordered::array();
  // Data without a list gives an empty array and not an error. parse_plans skips disabled and
  // unreadable plans, so there may be fewer here than the gateway sent.
  for (const auto& p : parse_plans(ptr(*data))) plans.push_back(subscription_plan_to_json(p));
  Ordered out = Ordered::object();
  out["plans"] = std::move(plans);
  co_return out;
}

// ---- billing history -----------------------------------------------------------------------

asio::awaitable<CommandResult> wallet_billing_history(Args args) {
  ApiSession session = args.session();
  bool is_admin = args.boolean("isAdmin");
  std::optional<std::int64_t> page_arg = args.opt_i64("page");
  std::optional<std::int64_t> size_arg = args.opt_i64("pageSize");

  // Pages count from 1: a missing page, 0 and -4 all give 1, while 3 stays 3.
  std::int64_t page = (page_arg && *page_arg >= 2) ? *page_arg : 1;
  // A missing size gives 10; otherwise 0 becomes 1 and 200 becomes 50.
  std::int64_t page_size = size_arg ? std::clamp<std::int64_t>(*size_arg, 1, 50) : 10;
  // `source` picks the path and is also returned, so the interface can tell which of the two lists
  // it received.
  std::string_view source = is_admin ? "all" : "self";
  std::string_view label = is_admin ? "全部订单" : "我的订单";
  std::string path = source == "all" ? "/api/user/topup" : "/api/user/topup/self";
  // Page 3 with size 20 of the user's own orders gives "/api/user/topup/self?p=3&page_size=20".
  path += "?p=" + std::to_string(page) + "&page_size=" + std::to_string(page_size);

  auto client = gateway::build_http_client();
  if (!client) co_return client.take_error();
  // Held in a local because get_data takes only a view and still uses it after suspending; `path`
  // is held for the same reason.
  std::string prefix = "读取订单历史失败（" + std::string(label) + "）：";
  auto data = co_await get_data(*client, session, path, prefix);
  if (!data) co_return data.take_error();

  std::vector<PaymentRecord> records = parse_payment_records(ptr(*data));
  std::int64_t total = read_total(ptr(*data));
  // read_total gives 0 for a missing total, so the records of this page are counted instead: 7
  // records without a total give 7. In that case the number covers this page only.
  if (total == 0) total = static_cast<std::int64_t>(records.size());

  Ordered items = Ordered::array();
  for (const auto& r : records) items.push_back(payment_record_to_json(r));
  Ordered out = Ordered::object();
  out["items"] = std::move(items);
  out["total"] = total;
  // These are the values after the limits above, so they can differ from the arguments: a
  // requested size of 200 comes back as 50.
  out["page"] = page;
  out["page_size"] = page_size;
  out["source"] = source;
  co_return out;
}

}  // namespace

std::vector<command::CommandRow> commands() {
  using command::kSession;
  // Each row ties a command name to its arguments and its handler. The names and kinds must match
  // what the handler reads: args.opt_i64("pageSize") relies on the row listing "pageSize" as
  // OptI64. A new command needs a row here to be listed.
  return {
      {"wallet_summary", {kSession}, nullptr, wallet_summary},
      {"wallet_topup_info", {kSession}, nullptr, wallet_topup_info},
      {"wallet_amount_quote", {kSession, {"amount", ArgKind::Number}}, nullptr,
       wallet_amount_quote},
      {"wallet_create_payment",
       {kSession, {"amount", ArgKind::Number}, {"paymentMethod", ArgKind::Text}}, nullptr,
       wallet_create_payment},
      {"wallet_create_subscription_payment",
       {kSession, {"planId", ArgKind::I64}, {"paymentProvider", ArgKind::Text},
        {"paymentMethod", ArgKind::Text}},
       nullptr, wallet_create_subscription_payment},
      {"wallet_subscription_plans", {kSession}, nullptr, wallet_subscription_plans},
      {"wallet_redeem_code", {kSession, {"code", ArgKind::Text}}, nullptr, wallet_redeem_code},
      {"wallet_billing_history",
       {kSession, {"isAdmin", ArgKind::Boolean}, {"page", ArgKind::OptI64},
        {"pageSize", ArgKind::OptI64}},
       nullptr, wallet_billing_history},
      {"wallet_affiliate_code", {kSession}, nullptr, wallet_affiliate_code},
  };
}

}  // namespace qv::wallet
