/*
 * Turns a parsed JSON user record into LoginData or UserProfile, and a UserProfile back into JSON.
 * Both readers go through read_record, which maps each key to a field through an alias table,
 * rejects repeats and converts the value by that field's rule. read_login_data hands the result on
 * as it is, while read_user_profile also insists on an id and a username. A wrong type in an
 * identity or text field fails the whole read; quota and count fields go through
 * deserialize_number_or_string and merely end up empty.
 */
#include "gateway/records.hpp"

#include <array>
#include <limits>
#include <set>
#include <string_view>

#include "support/number.hpp"
#include "support/text.hpp"

namespace qv::gateway {
namespace {

// The values index the `seen` array in read_record, so they must stay consecutive from 0 with
// kFieldCount last.
enum Field : int {
  kId,
  kUsername,
  kDisplayName,
  kEmail,
  kRole,
  kGroup,
  kRequire2fa,
  kQuota,
  kUsedQuota,
  kRequestCount,
  kAffQuota,
  kAffHistoryQuota,
  kAffCount,
  kFieldCount
};

struct Alias {
  std::string_view key;
  Field field;
};

// Matching is exact and case-sensitive, so each accepted spelling needs its own row. The array
// size must equal the number of rows: a larger one would add rows with an empty key that map to
// kId.
constexpr std::array<Alias, 18> kAliases{{
    {"id", kId},
    {"username", kUsername},
    {"display_name", kDisplayName},
    {"email", kEmail},
    {"role", kRole},
    {"group", kGroup},
    {"require_2fa", kRequire2fa},
    {"quota", kQuota},
    {"remain_quota", kQuota},
    {"remaining_quota", kQuota},
    {"used_quota", kUsedQuota},
    {"usedQuota", kUsedQuota},
    {"used", kUsedQuota},
    {"request_count", kRequestCount},
    {"requestCount", kRequestCount},
    {"aff_quota", kAffQuota},
    {"aff_history_quota", kAffHistoryQuota},
    {"aff_count", kAffCount},
}};

std::optional<Field> field_of(std::string_view key, bool login) {
  for (const auto& a : kAliases) {
    if (a.key == key) {
      if (a.field == kRequire2fa && !login) return std::nullopt;  // not a field of UserProfile
      return a.field;
    }
  }
  return std::nullopt;
}

Result<std::optional<std::string>> opt_text(const json::Node& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return err("invalid type for `" + std::string(key) + "`: " + v.describe() + ", expected a string");
  return std::optional<std::string>(v.text);
}

Result<std::optional<std::int64_t>> opt_integer(const json::Node& v, std::string_view key) {
  if (v.is_null()) return std::optional<std::int64_t>();
  if (auto i = v.as_i64()) return std::optional<std::int64_t>(*i);
  return err("invalid type for `" + std::string(key) + "`: " + v.describe() + ", expected i64");
}

// Reads every field into LoginData form; `login` admits require_2fa.
Result<LoginData> read_record(const json::Node& value, bool login) {
  if (!value.is_object()) return err("invalid type: " + value.describe() + ", expected a user record");
  LoginData d;
  std::array<bool, kFieldCount> seen{};
  std::set<std::string_view> keys;
  for (const auto& [key, v] : value.members) {
    // Runs before the alias lookup, so a repeated key fails even when it is one that would be
    // skipped. The views point into `value.members`, which outlives the set.
    if (!keys.insert(key).second) return err("duplicate field `" + key + "`");
    auto f = field_of(key, login);
    if (!f) continue;
    // Catches two spellings of one field, which the key set lets through: `quota` then
    // `remain_quota` both give kQuota, so the second fails. A null first value counts too, because
    // the mark is set before the value is read.
    if (seen[*f]) return err("duplicate field `" + key + "`");
    seen[*f] = true;
    switch (*f) {
      case kId: {
        auto r = opt_integer(v, key);
        if (!r) return r.take_error();
        d.id = *r;
        break;
      }
      case kRole: {
        auto r = opt_integer(v, key);
        if (!r) return r.take_error();
        d.role = *r;
        break;
      }
      case kUsername:
      case kDisplayName:
      case kEmail:
      case kGroup: {
        // The last arm of the chain below takes whatever is not one of the three tested fields, so
        // a further text field needs its own test or it would overwrite `group`.
        auto r = opt_text(v, key);
        if (!r) return r.take_error();
        (*f == kUsername ? d.username : *f == kDisplayName ? d.display_name : *f == kEmail ? d.email : d.group) = *r;
        break;
      }
      case kRequire2fa:
        // Null leaves the optional empty, which stays distinct from an explicit false.
        if (v.is_null()) break;
        if (!v.is_bool()) return err("invalid type for `require_2fa`: " + v.describe() + ", expected a boolean");
        d.require_2fa = v.boolean;
        break;
      case kQuota: d.quota = deserialize_number_or_string(v); break;
      case kUsedQuota: d.used_quota = deserialize_number_or_string(v); break;
      case kRequestCount: d.request_count = deserialize_number_or_string(v); break;
      case kAffQuota: d.aff_quota = deserialize_number_or_string(v); break;
      case kAffHistoryQuota: d.aff_history_quota = deserialize_number_or_string(v); break;
      case kAffCount: d.aff_count = deserialize_number_or_string(v); break;
      case kFieldCount: break;
    }
  }
  return d;
}

}  // namespace

std::optional<std::int64_t> deserialize_number_or_string(const json::Node& value) {
  switch (value.kind) {
    case json::Node::Kind::Number:
      if (auto i = value.as_i64()) return *i;
      // Reached only by integers above the signed range: 9223372036854775808 becomes
      // 9223372036854775807.
      if (value.as_u64()) return std::numeric_limits<std::int64_t>::max();
      return num::saturating_i64(value.as_double());
    case json::Node::Kind::String: {
      // The text " 12.9 " gives 12, while "abc" gives nullopt.
      auto v = num::parse_float_text(text::trim(value.text));
      if (!v) return std::nullopt;
      return num::saturating_i64(*v);
    }
    default: return std::nullopt;
  }
}

Result<LoginData> read_login_data(const json::Node& value) { return read_record(value, true); }

Result<UserProfile> read_user_profile(const json::Node& value) {
  auto d = read_record(value, false);
  if (!d) return d.take_error();
  // A null `id` or `username` is reported as missing too, since read_record leaves the optional
  // empty in both cases. These checks must precede the dereferences below.
  if (!d->id) return err("missing field `id`");
  if (!d->username) return err("missing field `username`");
  UserProfile u;
  u.id = *d->id;
  u.username = std::move(*d->username);
  u.display_name = std::move(d->display_name);
  u.email = std::move(d->email);
  u.role = d->role;
  u.group = std::move(d->group);
  u.quota = d->quota;
  u.used_quota = d->used_quota;
  u.request_count = d->request_count;
  u.aff_quota = d->aff_quota;
  u.aff_history_quota = d->aff_history_quota;
  u.aff_count = d->aff_count;
  return u;
}

json::Ordered user_profile_to_json(const UserProfile& u) {
  json::Ordered o = json::Ordered::object();
  o["id"] = u.id;
  o["username"] = u.username;
  o["display_name"] = json::or_null(u.display_name);
  o["email"] = json::or_null(u.email);
  o["role"] = json::or_null(u.role);
  o["group"] = json::or_null(u.group);
  o["quota"] = json::or_null(u.quota);
  o["used_quota"] = json::or_null(u.used_quota);
  o["request_count"] = json::or_null(u.request_count);
  o["aff_quota"] = json::or_null(u.aff_quota);
  o["aff_history_quota"] = json::or_null(u.aff_history_quota);
  o["aff_count"] = json::or_null(u.aff_count);
  return o;
}

}  // namespace qv::gateway
