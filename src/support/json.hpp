#pragma once
// Strict JSON reading with positions, repeated members kept, and a nesting limit; writing goes
// through nlohmann's ordered_json so members keep the order in which they were set.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace qv::json {

using Json = nlohmann::json;            // keys in ascending byte order
using Ordered = nlohmann::ordered_json;  // keys in insertion order

inline constexpr std::size_t kMaxDepth = 128;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// One parsed value. Objects keep every member in document order, repeats included, so that
// record readers can decide which repeats are faults.
class Node {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

  // Declared here and defaulted below the class: the members hold Node itself, and some
  // compilers instantiate their destructors while Node is still incomplete.
  Node();
  Node(const Node&);
  Node(Node&&) noexcept;
  Node& operator=(const Node&);
  Node& operator=(Node&&) noexcept;
  ~Node();

  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's contents, or a number's literal as written
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
  Position begin;  // first character of the value
  Position end;    // last character of the value

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Boolean; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }

  // A number literal without fraction or exponent.
  bool is_integer_literal() const;
  std::optional<std::int64_t> as_i64() const;   // integer literal within the signed range
  std::optional<std::uint64_t> as_u64() const;  // integer literal within the unsigned range
  double as_double() const;                     // any number literal, nearest double

  // First member with this key, or null.
  const Node* find(std::string_view key) const;
  std::size_t count(std::string_view key) const;

  // "string \"abc\"", "integer `12`", "floating point `1.5`", "boolean `true`", "null",
  // "sequence", "map": what a mismatch message says was found.
  std::string describe() const;
};

inline Node::Node() = default;
inline Node::Node(const Node&) = default;
inline Node::Node(Node&&) noexcept = default;
inline Node& Node::operator=(const Node&) = default;
inline Node& Node::operator=(Node&&) noexcept = default;
inline Node::~Node() = default;

// Parses one JSON text. Refuses a byte-order mark, trailing data, invalid UTF-8, lone
// surrogates, control characters in strings, numbers beyond the double range, and nesting
// deeper than max_depth. The error text ends with " at line L column C".
Result<Node> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// The value as nlohmann::json. A repeated member keeps its last value, as an object does.
// Integer literals beyond the 64-bit ranges become floating point.
Json to_json(const Node& node);
// to_json() of a value that may be absent: null when it is.
Json to_json_or_null(const std::optional<Node>& node);

// parse() followed by to_json().
Result<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxDepth);

// to_json() for a file that is written back: an integer literal beyond the 64-bit ranges stays
// as written (a raw number, which dump_pretty writes as its literal) instead of becoming
// floating point, so that its value is not changed.
Json to_json_keeping_integers(const Node& node);
// The literal of a raw number, or nothing for any other value.
std::optional<std::string_view> raw_number(const Json& value);

// What a mismatch message says was found, for values that were already parsed.
std::string describe(const Json& value);

// Writers. Compact: no blanks between tokens. Pretty: two-space indent, "key": value, raw
// numbers as their literal. Non-finite floats are written as null; invalid UTF-8 is replaced,
// never thrown.
std::string dump_compact(const Ordered& value);
std::string dump_compact(const Json& value);
std::string dump_pretty(const Ordered& value);
std::string dump_pretty(const Json& value);

// Position suffix used in error texts: " at line L column C".
std::string at(const Position& pos);

// A record member that may be absent: its value, or null.
template <class T>
Ordered or_null(const std::optional<T>& value) {
  return value ? Ordered(*value) : Ordered(nullptr);
}
// A floating-point member: null when absent or not finite.
Ordered finite_or_null(std::optional<double> value);

}  // namespace qv::json
