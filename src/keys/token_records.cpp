/*
 * Finds keys and groups in loosely shaped JSON, turns them into records and writes those records
 * out as JSON again. For keys, token_list_items finds the array in a reply and collect_tokens runs
 * parse_token over its elements, dropping those it can't identify. For groups, parse_groups
 * accepts an array or an object, and normalize_groups then removes duplicates and tidies ratios.
 * The field readers rest on first_present, so the order of names in an alias list decides which
 * member is used. The only shared state is the constant alias tables.
 */
#include "keys/token_records.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "support/number.hpp"
#include "support/text.hpp"

namespace qv::keys {

namespace {

const Aliases kKeyAliases = {"key", "token", "value", "api_key", "apiKey", "openai_api_key"};
// "name" stands last, so a record with neither an id nor a key can still be identified by its
// name.
const Aliases kIdAliases = {"id", "token_id", "tokenId", "name"};
const Aliases kNameAliases = {"name", "token_name", "key_name"};
const Aliases kGroupAliases = {"group",     "using_group", "usingGroup", "group_name",
                                   "groupName", "token_group", "tokenGroup"};
const Aliases kCrossGroupRetryAliases = {"cross_group_retry", "crossGroupRetry"};

const Json* member(const Json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? nullptr : &*it;
}

// Text for members that may arrive as a string or as another JSON type: a status of 1 and a status
// of "1" both give "1".
std::optional<std::string> member_as_text(const Json& value, std::string_view name) {
  if (const Json* m = member(value, name)) return value_to_string(*m);
  return std::nullopt;
}

// Besides JSON booleans, six words count, whatever their case or surrounding space: " Yes " gives
// true. Anything else is unknown rather than false, which keeps "not stated" apart from "off".
std::optional<bool> flag_value(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_boolean()) return v->get<bool>();
  if (!v->is_string()) return std::nullopt;
  const std::string t = text::to_lower_ascii(text::trim(v->get_ref<const std::string&>()));
  if (t == "1" || t == "true" || t == "yes") return true;
  if (t == "0" || t == "false" || t == "no") return false;
  return std::nullopt;
}

// UTF-8 continuation bytes have 10 as their top bits: 0xA9 & 0xC0 is 0x80, while the lead byte
// 0xC3 gives 0xC0 and ASCII 0x61 gives 0x40.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }


}  // namespace

const Json* first_present(const Json& value, Aliases aliases) {
  for (std::string_view name : aliases) {
    if (const Json* m = member(value, name)) return m;
  }
  return nullptr;
}

// Blank text counts as no value, but other text comes back untrimmed; normalize_key_prefix and
// normalize_groups do their own trimming.
std::optional<std::string> first_string(const Json& value, Aliases aliases) {
  const Json* m = first_present(value, aliases);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  const auto& s = m->get_ref<const std::string&>();
  if (text::is_blank(s)) return std::nullopt;
  return s;
}

std::optional<double> first_number3(const Json& value, std::string_view a, std::string_view b,
                                    std::string_view c) {
  const Json* m = first_present(value, {a, b, c});
  if (m == nullptr) return std::nullopt;
  if (m->is_number()) return m->get<double>();
  if (!m->is_string()) return std::nullopt;
  std::string digits = m->get<std::string>();
  // Thousands separators go before parsing: "1,234.5" reaches the parser as "1234.5".
  std::erase(digits, ',');
  return num::parse_float_text(digits);
}

std::string value_to_string(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return json::dump_compact(value);
}

// For example, "abcdefghijk" (11 bytes) becomes "abcd...hijk". The length is counted in bytes
// after trimming.
std::string mask_key(std::string_view key) {
  const std::string_view k = text::trim(key);
  // Head and tail together show up to eight bytes, so a shorter key would be nearly readable; it
  // becomes stars only, one for each byte.
  if (k.size() < 11) return std::string(k.size(), '*');
  // Four bytes from each end, moved inward to the nearest character boundary so that a key
  // that is not ASCII still gives valid UTF-8.
  const std::string_view head = text::cut_bytes(k, 4);
  // The start only moves forward, so the tail can be shorter than four bytes: if it falls on the
  // second byte of a two-byte character, three bytes remain.
  std::size_t tail_start = k.size() - 4;
  while (tail_start < k.size() && is_continuation_byte(k[tail_start])) ++tail_start;
  std::string out(head);
  out += "...";
  out += k.substr(tail_start);
  return out;
}

std::string normalize_key_prefix(std::string_view key) {
  const std::string_view k = text::trim(key);
  // A blank key stays empty instead of becoming a bare prefix; parse_token and extract_token_key
  // test for emptiness to tell that there is no key.
  if (k.empty()) return {};
  const std::string_view prefix = build::kKeyPrefix;
  if (k.starts_with(prefix)) return std::string(k);
  std::string out(prefix);
  out += k;
  return out;
}

// The key is read first because it is the fallback for the id, and the id in turn is the fallback
// for the name.
std::optional<TokenSummary> parse_token(const Json& value) {
  TokenSummary t;
  if (auto k = first_string(value, kKeyAliases)) t.key = normalize_key_prefix(*k);

  // Any JSON type will do for an id, hence first_present and not first_string: the number 42
  // becomes "42", and without a name the record is called "Token 42".
  if (const Json* id = first_present(value, kIdAliases)) {
    t.id = value_to_string(*id);
  } else if (!t.key.empty()) {
    t.id = t.key;
  } else {
    return std::nullopt;
  }

  if (auto n = first_string(value, kNameAliases)) {
    t.name = std::move(*n);
  } else {
    t.name = "Token " + t.id;
  }
  t.key_masked = t.key.empty() ? std::string(kKeyOnDemand) : mask_key(t.key);
  t.group = first_string(value, kGroupAliases);
  t.cross_group_retry = flag_value(first_present(value, kCrossGroupRetryAliases));
  t.status = member_as_text(value, "status");
  t.quota = first_number3(value, "remain_quota", "remaining_quota", "quota");
  t.used = first_number3(value, "used_quota", "usedQuota", "used");
  return t;
}

std::optional<std::string> extract_token_key(const Json& value) {
  std::optional<std::string> candidate = first_string(value, kKeyAliases);
  // The payload may also be the key itself, as a bare JSON string; first_string finds nothing
  // there because it looks only into objects.
  if (!candidate && value.is_string()) candidate = value.get<std::string>();
  // An asterisk marks a masked key, which can't be used as a credential, so it is treated as no
  // key.
  if (!candidate || candidate->find('*') != std::string::npos) return std::nullopt;
  // A blank key is no key: handing it on would make an empty text look like a secret.
  std::string key = normalize_key_prefix(*candidate);
  if (key.empty()) return std::nullopt;
  return key;
}

// Returns copies of the elements of the first array found, even an empty one. With {"data":
// {"items": [...]}}, /data exists but is no array, so the search goes on to /data/items.
std::vector<Json> token_list_items(const Json& value) {
  // The JSON pointers /items, /tokens, /data, /data/items, /data/tokens, in this order.
  static constexpr std::string_view kPointers[][2] = {
      {"items", {}}, {"tokens", {}}, {"data", {}}, {"data", "items"}, {"data", "tokens"}};
  for (const auto& path : kPointers) {
    const Json* at = &value;
    for (std::string_view step : path) {
      // One-step paths are padded with an empty second step, which ends the walk with the member
      // found so far.
      if (step.empty()) break;
      at = member(*at, step);
      if (at == nullptr) break;
    }
    if (at != nullptr && at->is_array()) return {at->begin(), at->end()};
  }
  if (value.is_array()) return {value.begin(), value.end()};
  return {};
}

std::vector<TokenSummary> collect_tokens(const std::vector<Json>& items) {
  std::vector<TokenSummary> out;
  out.reserve(items.size());
  for (const Json& item : items) {
    if (auto t = parse_token(item)) out.push_back(std::move(*t));
  }
  return out;
}

namespace {

std::optional<TokenGroup> group_from_value(const Json& element) {
  if (element.is_string()) {
    const auto& s = element.get_ref<const std::string&>();
    return TokenGroup{s, s, std::nullopt, std::nullopt};
  }
  auto id = first_string(element, {"id", "key", "group", "name"});
  if (!id) return std::nullopt;
  TokenGroup g;
  // This reads the id as the fallback name, so it has to come before the id is moved from on the
  // next line.
  g.name = first_string(element, {"name", "desc", "description"}).value_or(*id);
  g.id = std::move(*id);
  g.description = first_string(element, {"desc", "description"});
  g.ratio = member_as_text(element, "ratio");
  return g;
}

// Handles the object form, where the member name is the id: "vip": {"desc": "Fast", "ratio": 2}
// gives id "vip", name and description "Fast" and ratio "2". If the value is not an object, the
// name falls back to the id.
TokenGroup group_from_entry(const std::string& member_name, const Json& member_value) {
  TokenGroup g;
  g.id = member_name;
  g.description = first_string(member_value, {"desc", "description", "name"});
  g.name = g.description.value_or(member_name);
  g.ratio = member_as_text(member_value, "ratio");
  return g;
}

}  // namespace

std::vector<TokenGroup> parse_groups(const Json& value) {
  std::vector<TokenGroup> out;
  if (value.is_array()) {
    for (const Json& element : value) {
      if (auto g = group_from_value(element)) out.push_back(std::move(*g));
    }
  } else if (value.is_object()) {
    // The object's members are kept in ascending byte order of their names.
    for (auto it = value.begin(); it != value.end(); ++it) out.push_back(group_from_entry(it.key(), it.value()));
  }
  return out;
}

// Keeps the first group of each id and the order of the rest. Ids are compared trimmed and in
// lower case, so " VIP " after "vip" is dropped, but a kept id is passed on unchanged.
std::vector<TokenGroup> normalize_groups(std::vector<TokenGroup> groups) {
  std::vector<TokenGroup> out;
  std::vector<std::string> seen;
  for (TokenGroup& g : groups) {
    std::string cmp = text::to_lower_ascii(text::trim(g.id));
    if (cmp.empty() || std::find(seen.begin(), seen.end(), cmp) != seen.end()) continue;
    seen.push_back(std::move(cmp));
    if (g.ratio) {
      std::string r = text::trimmed(*g.ratio);
      // A ratio of one is treated as no ratio. The test is on text, so only these spellings match;
      // "1.5" is kept, trimmed.
      if (r.empty() || r == "1" || r == "1.0" || r == "1.00") {
        g.ratio.reset();
      } else {
        g.ratio = std::move(r);
      }
    }
    out.push_back(std::move(g));
  }
  return out;
}

// Names compare byte by byte, so "Z" sorts before "a"; groups with equal names keep their earlier
// order.
void sort_token_groups_by_name(std::vector<TokenGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const TokenGroup& a, const TokenGroup& b) { return a.name < b.name; });
}

Ordered token_summary_to_json(const TokenSummary& t) {
  Ordered o = Ordered::object();
  o["id"] = t.id;
  o["name"] = t.name;
  o["key"] = t.key;
  o["key_masked"] = t.key_masked;
  o["group"] = json::or_null(t.group);
  o["cross_group_retry"] = json::or_null(t.cross_group_retry);
  o["status"] = json::or_null(t.status);
  o["quota"] = json::finite_or_null(t.quota);
  o["used"] = json::finite_or_null(t.used);
  return o;
}

Ordered token_group_to_json(const TokenGroup& g) {
  Ordered o = Ordered::object();
  o["id"] = g.id;
  o["name"] = g.name;
  o["description"] = json::or_null(g.description);
  o["ratio"] = json::or_null(g.ratio);
  return o;
}

}  // namespace qv::keys
