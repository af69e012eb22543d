/*
 * Turns loosely shaped JSON values into plain numbers, flags, ids, lists and maps, giving an empty
 * result where a value doesn't fit. The list and map readers first unwrap JSON held in text, then
 * pass each element to the recursive number reader. No state is kept between calls.
 */
#include "wallet/values.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "support/number.hpp"

namespace qv::wallet {
namespace {

// Nested wrappers deeper than the JSON reader accepts are not followed, so a value built in
// memory cannot run the recursion past what a parsed answer could.
std::optional<double> read_number_at(const Json& v, std::size_t depth) {
  if (depth > json::kMaxDepth) return std::nullopt;
  switch (v.type()) {
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      std::string digits;
      digits.reserve(s.size());
      for (char c : s) {
        // Commas go wherever they stand, so "1,234.5" reaches the parser as "1234.5".
        if (c != ',') digits += c;
      }
      return num::parse_float_text(digits);
    }
    case Json::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return static_cast<double>(v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::object: {
      // A "data" member decides alone: {"data": null, "amount": 5} gives nothing, because "amount"
      // is never tried.
      if (const Json* data = member(&v, "data")) return read_number_at(*data, depth + 1);
      for (std::string_view key : {"amount", "value", "price"}) {
        if (const Json* m = member(&v, key)) {
          // An unreadable member falls through to the next key, so {"amount": null, "value": 3}
          // gives 3.
          if (auto n = read_number_at(*m, depth + 1)) return n;
        }
      }
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

// The result points into v, so it lasts only as long as v does and is left unchanged. A member
// holding JSON null still counts as present.
const Json* member(const Json* v, std::string_view key) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(key);
  return it == v->end() ? nullptr : &*it;
}

std::optional<bool> value_as_bool(const Json* v) {
  if (!v) return std::nullopt;
  switch (v->type()) {
    case Json::value_t::boolean:
      return v->get<bool>();
    case Json::value_t::number_integer:
      return v->get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: {
      auto u = v->get<std::uint64_t>();
      // Flags keep to the signed 64-bit range; a larger count gives nothing, not true.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return u != 0;
    }
    case Json::value_t::string: {
      const auto& s = v->get_ref<const std::string&>();
      if (s == "1" || s == "true") return true;
      if (s == "0" || s == "false") return false;
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> value_to_id_string(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    default:
      return std::nullopt;
  }
}

std::optional<double> read_number(const Json& v) { return read_number_at(v, 0); }

std::optional<Json> parse_embedded_json(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) {
    auto parsed = json::parse_json(v->get_ref<const std::string&>());
    if (parsed.ok()) return std::move(parsed).value();
  }
  // Text that doesn't parse comes back as the string itself, so callers must check the type they
  // get. Only one layer of text is unwrapped.
  return *v;
}

NumberMap parse_number_map(const Json* v) {
  NumberMap out;
  auto w = parse_embedded_json(v);
  if (!w || !w->is_object()) return out;
  for (const auto& [key, value] : w->items()) {
    // Unreadable entries are skipped without dropping the rest; zero and negative numbers stay,
    // unlike in parse_amount_list.
    if (auto n = read_number(value)) out.emplace(key, *n);
  }
  return out;
}

std::vector<double> parse_amount_list(const Json* v) {
  std::vector<double> out;
  auto w = parse_embedded_json(v);
  if (!w || !w->is_array()) return out;
  for (const auto& element : *w) {
    auto n = read_number(element);
    // The comparison already drops NaN; isfinite is what keeps out positive infinity.
    if (n && std::isfinite(*n) && *n > 0) out.push_back(*n);
  }
  return out;
}

}  // namespace qv::wallet
