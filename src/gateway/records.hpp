#pragma once
// The gateway's user record in its two forms: UserProfile (from /api/user/self) and LoginData
// (from the login call), their readers, and the form in which the interface receives a record.
#include <cstdint>
#include <optional>
#include <string>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::gateway {

// Quota units per US dollar. Every dollar figure that a command sends is quota_usd of a count of
// quota units, computed here and nowhere else.
inline constexpr double kQuotaPerUsd = 500000.0;
inline double quota_usd(double quota) { return quota / kQuotaPerUsd; }
inline double quota_usd(std::int64_t quota) { return quota_usd(static_cast<double>(quota)); }

struct UserProfile {
  std::int64_t id = 0;
  std::string username;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::int64_t> role;
  std::optional<std::string> group;
  std::optional<std::int64_t> quota;
  std::optional<std::int64_t> used_quota;
  std::optional<std::int64_t> request_count;
  std::optional<std::int64_t> aff_quota;
  std::optional<std::int64_t> aff_history_quota;
  std::optional<std::int64_t> aff_count;
};

struct LoginData {
  std::optional<std::int64_t> id;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::string> email;
  std::optional<std::int64_t> role;
  std::optional<std::string> group;
  std::optional<bool> require_2fa;
  std::optional<std::int64_t> quota;
  std::optional<std::int64_t> used_quota;
  std::optional<std::int64_t> request_count;
  std::optional<std::int64_t> aff_quota;
  std::optional<std::int64_t> aff_history_quota;
  std::optional<std::int64_t> aff_count;
};

// The lenient numeric reader: integers as they are (saturating above the signed range), other
// numbers and numeric texts (Unicode-trimmed, decimal float grammar, inf/nan words) truncated
// toward zero and clamped; null, booleans, arrays, objects and other texts give nullopt.
std::optional<std::int64_t> deserialize_number_or_string(const json::Node& value);

// Strict readers: `id` and `role` only as JSON integers, texts only as strings (or null), a key
// given twice (or two names of one field, such as `quota` and `remaining_quota`) fails, other
// keys are skipped. UserProfile requires `id` and `username`; LoginData requires nothing.
Result<UserProfile> read_user_profile(const json::Node& value);
Result<LoginData> read_login_data(const json::Node& value);

// The 12 members in order, absent ones as null.
json::Ordered user_profile_to_json(const UserProfile& user);

}  // namespace qv::gateway
