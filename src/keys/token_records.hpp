#pragma once
// API keys and key groups as the interface sees them, and the tolerant readers that build them
// from whatever JSON the gateway sends. Pure functions: no I/O, no failure texts.
//
// Alias lookups follow the first-present rule: the first alias name that exists as a member
// decides the field, even when its value is unusable; only absent names move on to the next.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json.hpp"

namespace qv::keys {

using json::Json;
using json::Ordered;

struct TokenSummary {
  std::string id;
  std::string name;
  std::string key;         // full or gateway-masked key, prefix completed; empty when unknown
  std::string key_masked;  // display form, or "按需读取" when no key is known
  std::optional<std::string> group;
  std::optional<bool> cross_group_retry;
  std::optional<std::string> status;
  std::optional<double> quota;
  std::optional<double> used;
};

struct TokenGroup {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> ratio;
};

using Aliases = std::initializer_list<std::string_view>;

// The member of the first alias present in an object; null when none is (or not an object).
const Json* first_present(const Json& value, Aliases aliases);

std::optional<std::string> first_string(const Json& value, Aliases aliases);
std::optional<double> first_number3(const Json& value, std::string_view a, std::string_view b,
                                    std::string_view c);
std::string value_to_string(const Json& value);

std::string mask_key(std::string_view key);
std::string normalize_key_prefix(std::string_view key);

std::optional<TokenSummary> parse_token(const Json& value);
// A usable, unmasked, non-blank key in a reply's data, prefix completed.
std::optional<std::string> extract_token_key(const Json& value);
std::vector<Json> token_list_items(const Json& value);
std::vector<TokenSummary> collect_tokens(const std::vector<Json>& items);

std::vector<TokenGroup> parse_groups(const Json& value);
std::vector<TokenGroup> normalize_groups(std::vector<TokenGroup> groups);
void sort_token_groups_by_name(std::vector<TokenGroup>& groups);

// Result writers: every member always written, absent values and non-finite numbers as null.
Ordered token_summary_to_json(const TokenSummary& token);
Ordered token_group_to_json(const TokenGroup& group);

inline constexpr std::string_view kKeyOnDemand = "按需读取";

}  // namespace qv::keys
