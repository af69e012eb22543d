/*
 * Turns loosely shaped JSON from the gateway into typed wallet records, and those records into the
 * JSON the commands return. List parsers first locate an array under one of several member names,
 * then read it element by element, skipping what cannot be used instead of failing. Field readers
 * accept several spellings of a name and fall back to null or a default. The discount arithmetic
 * and the redemption message are worked out here too. The functions share no mutable state and can
 * be called in any order.
 */
#include "wallet/records.hpp"

#include <charconv>
#include <cmath>

#include "gateway/records.hpp"
#include "support/number.hpp"

namespace qv::wallet {
namespace {

// Keeps absent apart from 0, so a missing id or time is later written as null.
std::optional<std::int64_t> integer_of(std::optional<double> v) {
  if (!v) return std::nullopt;
  return num::saturating_i64(*v);
}

// The first of these members that holds an array.
const Json* first_array(const Json* data, std::initializer_list<std::string_view> keys) {
  // A member that exists but is not an array is passed over, so {"items": null, "list": [1]}
  // yields the list.
  for (auto key : keys) {
    const Json* m = member(data, key);
    if (m && m->is_array()) return m;
  }
  // Tried last: the data may itself be the array, with no object around it.
  if (data && data->is_array()) return data;
  return nullptr;
}

// A count: negative and NaN give 0.
std::int64_t count_of(double v) { return (std::isnan(v) || v < 0) ? 0 : num::saturating_i64(v); }

// The first alias that is present decides; an unreadable value gives true.
bool flag_of(const Json& plan, std::initializer_list<std::string_view> aliases) {
  // Unlike the other field readers, this one stops at a present alias even if its value is
  // unreadable; later aliases are not consulted.
  for (auto key : aliases) {
    if (const Json* m = member(plan, key)) return value_as_bool(m).value_or(true);
  }
  return true;
}

}  // namespace

// ---- Top-up options ----

Ordered topup_option_to_json(const TopupOption& o) {
  Ordered out = Ordered::object();
  out["quota_usd"] = json::finite_or_null(o.quota_usd);
  out["pay_amount_cny"] = json::finite_or_null(o.pay_amount_cny);
  out["discount_percent"] = json::or_null(o.discount_percent);
  out["save_cny"] = json::finite_or_null(o.save_cny);
  return out;
}

std::string discount_key(double amount) {
  // 10.0 gives "10" and not "10.0", while 9.5 goes on to the decimal branch.
  if (std::trunc(amount) == amount) return std::to_string(num::saturating_i64(amount));
  // Fixed notation writes out all leading zeros, so the smallest doubles need over 320 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, amount, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

TopupOption make_topup_option(double amount, double price, const NumberMap& discounts) {
  TopupOption o{amount, price, std::nullopt, std::nullopt};
  // The lookup is by text, so it succeeds only if the table spells the amount as discount_key
  // does.
  auto it = discounts.find(discount_key(amount));
  double d = it == discounts.end() ? 1.0 : it->second;
  // A missing entry counts as 1, no discount. Factors of 0 or less and of 1 or more leave both
  // optional fields empty, which also keeps the division below away from zero.
  if (d > 0 && d < 1) {
    // With d = 0.8 the product is just under 20 in floating point; rounding before the conversion
    // gives 20.
    o.discount_percent = num::saturating_i64(std::round((1 - d) * 100));
    // `price` is already discounted, so dividing by d restores the full price: 80 / 0.8 - 80 saves
    // 20.
    double save = price / d - price;
    if (save > 0) o.save_cny = save;
  }
  return o;
}

// ---- Billing history ----

Ordered payment_record_to_json(const PaymentRecord& r) {
  Ordered out = Ordered::object();
  out["id"] = json::or_null(r.id);
  out["user_id"] = json::or_null(r.user_id);
  out["amount"] = json::finite_or_null(r.amount);
  out["money"] = json::finite_or_null(r.money);
  out["created_at"] = json::or_null(r.created_at);
  out["completed_at"] = json::or_null(r.completed_at);
  out["status"] = json::or_null(r.status);
  out["trade_no"] = json::or_null(r.trade_no);
  out["payment_method"] = json::or_null(r.payment_method);
  return out;
}

std::optional<PaymentRecord> parse_payment_record(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* o = &value;
  PaymentRecord r;
  r.id = integer_of(first_usable(o, {"id"}, number_reader));
  r.user_id = integer_of(first_usable(o, {"user_id", "userId"}, number_reader));
  // A missing amount or money becomes 0, whereas the ids, times and texts stay absent and are
  // written as null.
  r.amount = first_usable(o, {"amount"}, number_reader).value_or(0);
  r.money = first_usable(o, {"money", "pay_amount", "price"}, number_reader).value_or(0);
  r.created_at = integer_of(first_usable(o, {"create_time", "created_at", "created_time"}, number_reader));
  r.completed_at = integer_of(first_usable(o, {"complete_time", "completed_at", "complete_at"}, number_reader));
  r.status = first_usable(o, {"status"}, id_string_reader);
  r.trade_no = first_usable(o, {"trade_no", "order_no"}, id_string_reader);
  r.payment_method = first_usable(o, {"payment_method", "pay_method"}, id_string_reader);
  return r;
}

std::vector<PaymentRecord> parse_payment_records(const Json* data) {
  std::vector<PaymentRecord> out;
  const Json* list = first_array(data, {"items", "data", "records", "list", "rows"});
  if (!list) return out;
  for (const auto& element : *list) {
    // Elements that are not objects are dropped without an error; the rest keep their order.
    if (auto r = parse_payment_record(element)) out.push_back(std::move(*r));
  }
  return out;
}

std::int64_t read_total(const Json* data) {
  // 0 stands for both a total of zero and no readable total; wallet_billing_history then counts
  // the records instead.
  return integer_of(first_usable(data, {"total", "total_count", "item_count", "count"}, number_reader)).value_or(0);
}

// ---- Subscription plans ----

Ordered subscription_plan_to_json(const SubscriptionPlan& p) {
  Ordered out = Ordered::object();
  out["id"] = p.id;
  out["title"] = p.title;
  out["subtitle"] = p.subtitle;
  out["price_amount"] = json::finite_or_null(p.price_amount);
  out["currency"] = p.currency;
  out["duration_unit"] = p.duration_unit;
  out["duration_value"] = p.duration_value;
  out["custom_seconds"] = p.custom_seconds;
  out["total_quota_usd"] = json::finite_or_null(p.total_quota_usd);
  out["quota_reset_period"] = p.quota_reset_period;
  out["quota_reset_custom_seconds"] = p.quota_reset_custom_seconds;
  out["allow_balance_pay"] = p.allow_balance_pay;
  out["allow_wallet_overflow"] = p.allow_wallet_overflow;
  return out;
}

std::optional<SubscriptionPlan> parse_plan(const Json& element) {
  const Json* plan = &element;
  // A plan may be wrapped, as in {"plan": {"id": 3}}, or stand bare as {"id": 3}. All later reads
  // use the inner object when there is one.
  if (const Json* inner = member(element, "plan")) plan = inner;
  if (!plan->is_object()) return std::nullopt;

  SubscriptionPlan p;
  auto id = first_usable(plan, {"id", "plan_id", "planId"}, number_reader);
  // An id and a title are the two required fields; without either the plan is dropped.
  if (!id) return std::nullopt;
  p.id = num::saturating_i64(*id);
  auto title = first_usable(plan, {"title", "name"}, id_string_reader);
  if (!title) return std::nullopt;
  p.title = std::move(*title);
  // An empty optional does not equal false, so only a readable false drops the plan; a missing or
  // unreadable `enabled` keeps it.
  if (value_as_bool(member(plan, "enabled")) == false) return std::nullopt;

  // A quota of 0 or less leaves the total empty, so the interface gets null and not 0 dollars.
  if (auto quota = first_usable(plan, {"total_amount", "amount_total", "quota"}, number_reader); quota && *quota > 0) {
    p.total_quota_usd = gateway::quota_usd(*quota);
  }
  // From here on a field is assigned only when it was read, so the defaults in SubscriptionPlan
  // survive: "USD", "month", a duration of 1, "never".
  if (auto s = first_usable(plan, {"subtitle", "description"}, id_string_reader)) p.subtitle = std::move(*s);
  if (auto n = first_usable(plan, {"price_amount", "price", "money"}, number_reader)) p.price_amount = *n;
  if (auto s = first_usable(plan, {"currency"}, id_string_reader)) p.currency = std::move(*s);
  if (auto s = first_usable(plan, {"duration_unit", "durationUnit"}, id_string_reader)) p.duration_unit = std::move(*s);
  // A negative duration such as -3 becomes 0, while a missing one keeps the default of 1.
  if (auto n = first_usable(plan, {"duration_value", "durationValue"}, number_reader)) p.duration_value = count_of(*n);
  if (auto n = first_usable(plan, {"custom_seconds", "customSeconds"}, number_reader)) p.custom_seconds = count_of(*n);
  if (auto s = first_usable(plan, {"quota_reset_period", "quotaResetPeriod", "reset_period"}, id_string_reader)) {
    p.quota_reset_period = std::move(*s);
  }
  if (auto n = first_usable(plan, {"quota_reset_custom_seconds", "quotaResetCustomSeconds"}, number_reader)) {
    p.quota_reset_custom_seconds = count_of(*n);
  }
  p.allow_balance_pay = flag_of(*plan, {"allow_balance_pay", "allowBalancePay"});
  p.allow_wallet_overflow = flag_of(*plan, {"allow_wallet_overflow", "allowWalletOverflow"});
  return p;
}

std::vector<SubscriptionPlan> parse_plans(const Json* data) {
  std::vector<SubscriptionPlan> out;
  const Json* list = first_array(data, {"items", "data", "records", "list"});
  if (!list) return out;
  for (const auto& element : *list) {
    if (auto p = parse_plan(element)) out.push_back(std::move(*p));
  }
  return out;
}

// ---- Redemption ----

std::string redeem_message(std::int64_t added_quota) {
  // to_chars: the decimal point must not follow the process locale.
  char amount[400];
  // Two decimals are always written: 2.5 dollars appears as "2.50".
  auto [end, ec] = std::to_chars(amount, amount + sizeof amount, gateway::quota_usd(added_quota),
                                 std::chars_format::fixed, 2);
  // to_chars writes no terminating null, so the text is cut at `end`; on failure the amount is
  // left empty.
  return std::string("兑换成功，已增加 $") + std::string(amount, ec == std::errc() ? end : amount) + " 额度。";
}

}  // namespace qv::wallet
