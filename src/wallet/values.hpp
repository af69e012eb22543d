#pragma once
// Readers for the gateway's loosely typed wallet values: a quantity may come as a number, a
// numeric text with thousands separators or a small wrapper object; a flag as a boolean,
// integer or text; an id as a text or integer; a list or map as embedded JSON text. The
// readers never fail: nothing means the value is unusable. An optional value is a pointer,
// null meaning absent.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"

namespace qv::wallet {

using json::Json;

// The member under `key` when v is an object that has one; null otherwise.
const Json* member(const Json* v, std::string_view key);
inline const Json* member(const Json& v, std::string_view key) { return member(&v, key); }

std::optional<bool> value_as_bool(const Json* v);
std::optional<std::string> value_to_id_string(const Json& v);
std::optional<double> read_number(const Json& v);
std::optional<Json> parse_embedded_json(const Json* v);

using NumberMap = std::map<std::string, double, std::less<>>;
NumberMap parse_number_map(const Json* v);

// Finite amounts greater than zero, in the given order, duplicates kept.
std::vector<double> parse_amount_list(const Json* v);

// The first alias whose member the reader can use; a member the reader cannot use never
// hides a later alias.
template <class Reader>
auto first_usable(const Json* obj, std::initializer_list<std::string_view> aliases, Reader reader)
    -> decltype(reader(*obj)) {
  for (auto key : aliases) {
    if (const Json* m = member(obj, key)) {
      if (auto v = reader(*m)) return v;
    }
  }
  return std::nullopt;
}

// Reader adapters for first_usable.
inline std::optional<double> number_reader(const Json& v) { return read_number(v); }
inline std::optional<std::string> id_string_reader(const Json& v) { return value_to_id_string(v); }

}  // namespace qv::wallet
