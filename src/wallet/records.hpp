#pragma once
// The wallet's result records and the tolerant readers that build them from the gateway's
// answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "wallet/values.hpp"

namespace qv::wallet {

using json::Ordered;

// ---- Top-up options ----

struct TopupOption {
  double quota_usd = 0;
  double pay_amount_cny = 0;
  std::optional<std::int64_t> discount_percent;
  std::optional<double> save_cny;
};
Ordered topup_option_to_json(const TopupOption& o);

// The text under which the discount table lists an amount: the integer digits when it has no
// fraction, else the shortest plain decimal that reads back as the amount.
std::string discount_key(double amount);

// The option for an amount quoted at `price`, with the discount factor looked up in `discounts`.
TopupOption make_topup_option(double amount, double price, const NumberMap& discounts);

// ---- Billing history ----

struct PaymentRecord {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> user_id;
  double amount = 0;
  double money = 0;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> status;
  std::optional<std::string> trade_no;
  std::optional<std::string> payment_method;
};
Ordered payment_record_to_json(const PaymentRecord& r);

std::optional<PaymentRecord> parse_payment_record(const Json& value);
std::vector<PaymentRecord> parse_payment_records(const Json* data);
std::int64_t read_total(const Json* data);

// ---- Subscription plans ----

struct SubscriptionPlan {
  std::int64_t id = 0;
  std::string title;
  std::string subtitle;
  double price_amount = 0;
  std::string currency = "USD";
  std::string duration_unit = "month";
  std::int64_t duration_value = 1;
  std::int64_t custom_seconds = 0;
  std::optional<double> total_quota_usd;
  std::string quota_reset_period = "never";
  std::int64_t quota_reset_custom_seconds = 0;
  bool allow_balance_pay = true;
  bool allow_wallet_overflow = true;
};
Ordered subscription_plan_to_json(const SubscriptionPlan& p);

std::optional<SubscriptionPlan> parse_plan(const Json& element);
std::vector<SubscriptionPlan> parse_plans(const Json* data);

// ---- Redemption ----

// "兑换成功，已增加 $X.XX 额度。" for quota units.
std::string redeem_message(std::int64_t added_quota);

}  // namespace qv::wallet
