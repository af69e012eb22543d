/*
 * Parses strict JSON into a tree of nodes that keep source positions and number literals, converts
 * such trees to nlohmann values, and writes values as text. The parser is a recursive descent: a
 * method that fails stores a message with its position and returns false, and the callers pass
 * that up to run. Integers beyond 64 bits become doubles, or on request tagged binary values that
 * hold their digits; the pretty writer for Json turns those back into the literal.
 */
#include "support/json.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/number.hpp"
#include "support/text.hpp"

namespace qv::json {
namespace {

// One instance parses one text, as the cursor is never reset. It holds only a view, so the text
// must outlive it.
class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  Result<Node> run() {
    // Tested apart so that the message names the mark; otherwise it would be reported as a plain
    // unexpected character.
    if (s_.size() >= 3 && static_cast<unsigned char>(s_[0]) == 0xEF &&
        static_cast<unsigned char>(s_[1]) == 0xBB && static_cast<unsigned char>(s_[2]) == 0xBF) {
      return fail("expected value (a byte-order mark is not allowed)");
    }
    skip_ws();
    if (eof()) return fail("EOF while parsing a value");
    Node root;
    if (!value(root, 1)) return take();
    skip_ws();
    if (!eof()) return fail("trailing characters");
    return root;
  }

 private:
  std::string_view s_;
  std::size_t max_depth_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t col_ = 0;  // column of the last consumed byte
  // Complete text, position included; meaningful only after a parsing method has returned false.
  std::string error_;

  bool eof() const { return i_ >= s_.size(); }
  // Has no bounds check, so callers must rule out eof first.
  char peek() const { return s_[i_]; }
  Position here() const { return Position{line_, col_ + 1}; }
  Position last() const { return Position{line_, col_}; }

  // The cursor moves only through here, which keeps line and column in step with it. Columns count
  // bytes, so a two-byte character takes two.
  void advance() {
    if (s_[i_] == '\n') {
      ++line_;
      col_ = 0;
    } else {
      ++col_;
    }
    ++i_;
  }

  Error fail(std::string_view msg) {
    // Point at the offending character; at end of input, at the last one.
    Position p = eof() ? last() : here();
    return err(std::string(msg) + at(p));
  }
  // Must be called while the cursor is still at the fault, since the position is taken now.
  // Returning false lets callers fail in one statement.
  bool failed(std::string_view msg) {
    error_ = fail(msg).text;
    return false;
  }
  Error take() { return err(std::move(error_)); }

  void skip_ws() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        advance();
      } else {
        break;
      }
    }
  }

  // Does not look past the word: in "nullx" the x is left for the caller, which at top level
  // reports trailing characters.
  bool literal(std::string_view word) {
    for (char c : word) {
      if (eof()) return failed("EOF while parsing a value");
      if (peek() != c) return failed("expected ident");
      advance();
    }
    return true;
  }

  // The caller must have skipped white space and ruled out the end of input. Both positions are
  // inclusive: "true" at the start of a line begins at column 1 and ends at column 4.
  bool value(Node& out, std::size_t depth) {
    out.begin = here();
    char c = peek();
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        out.kind = Node::Kind::Null;
        break;
      case 't':
        if (!literal("true")) return false;
        out.kind = Node::Kind::Boolean;
        out.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        out.kind = Node::Kind::Boolean;
        out.boolean = false;
        break;
      case '"':
        out.kind = Node::Kind::String;
        if (!string(out.text)) return false;
        break;
      case '[':
        // Only containers are held to the limit: with a max_depth of 1, "[1]" passes, while
        // "[[1]]" fails at the inner bracket, where depth is 2.
        if (depth > max_depth_) return failed("recursion limit exceeded");
        out.kind = Node::Kind::Array;
        if (!array(out, depth)) return false;
        break;
      case '{':
        if (depth > max_depth_) return failed("recursion limit exceeded");
        out.kind = Node::Kind::Object;
        if (!object(out, depth)) return false;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          out.kind = Node::Kind::Number;
          if (!number(out.text)) return false;
          break;
        }
        return failed("expected value");
    }
    out.end = last();
    return true;
  }

  bool array(Node& out, std::size_t depth) {
    advance();  // [
    skip_ws();
    if (eof()) return failed("EOF while parsing a list");
    if (peek() == ']') {
      advance();
      return true;
    }
    for (;;) {
      skip_ws();
      if (eof()) return failed("EOF while parsing a list");
      out.items.emplace_back();
      // The item is parsed in place. The reference stays valid because the recursion fills the
      // item's own lists, not this one.
      if (!value(out.items.back(), depth + 1)) return false;
      skip_ws();
      if (eof()) return failed("EOF while parsing a list");
      char c = peek();
      if (c == ',') {
        advance();
        skip_ws();
        // Caught here for a clearer message than "expected value": "[1,]" fails at the bracket,
        // column 4. If the input ends after the comma, the top of the loop reports it.
        if (!eof() && peek() == ']') return failed("trailing comma");
        continue;
      }
      if (c == ']') {
        advance();
        return true;
      }
      return failed("expected `,` or `]`");
    }
  }

  bool object(Node& out, std::size_t depth) {
    advance();  // {
    skip_ws();
    if (eof()) return failed("EOF while parsing an object");
    if (peek() == '}') {
      advance();
      return true;
    }
    for (;;) {
      skip_ws();
      if (eof()) return failed("EOF while parsing an object");
      if (peek() != '"') return failed("key must be a string");
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (eof()) return failed("EOF while parsing an object");
      if (peek() != ':') return failed("expected `:`");
      advance();
      skip_ws();
      if (eof()) return failed("EOF while parsing a value");
      // Members form a list in source order and repeated keys are kept, which is what lets
      // Node::count find duplicates.
      out.members.emplace_back(std::move(key), Node{});
      if (!value(out.members.back().second, depth + 1)) return false;
      skip_ws();
      if (eof()) return failed("EOF while parsing an object");
      char c = peek();
      if (c == ',') {
        advance();
        skip_ws();
        if (!eof() && peek() == '}') return failed("trailing comma");
        continue;
      }
      if (c == '}') {
        advance();
        return true;
      }
      return failed("expected `,` or `}`");
    }
  }

  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return failed("EOF while parsing a string");
      char c = peek();
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return failed("invalid escape");
      }
      // Each digit shifts the earlier ones by four bits: 00e9 runs through 0, 0, 14 and ends at
      // 233.
      out = out * 16 + d;
      advance();
    }
    return true;
  }

  bool string(std::string& out) {
    advance();  // opening quote
    for (;;) {
      if (eof()) return failed("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return true;
      }
      // Control characters are accepted only as escapes, so a raw line break inside a string is an
      // error.
      if (c < 0x20) return failed("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        advance();
        if (eof()) return failed("EOF while parsing a string");
        char e = peek();
        // The letter is consumed before the switch, so that hex4 starts at the first digit.
        advance();
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            std::uint32_t cp;
            if (!hex4(cp)) return false;
            // The second half of a surrogate pair cannot come first.
            if (cp >= 0xDC00 && cp <= 0xDFFF) return failed("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return failed("unexpected end of hex escape");
              }
              advance();
              advance();
              std::uint32_t lo;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return failed("lone leading surrogate in hex escape");
              // Each half gives ten bits: D83D and DE00 make 0x10000 + 0xF400 + 0x200 = 0x1F600.
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            text::append_utf8(out, static_cast<char32_t>(cp));
            break;
          }
          default:
            return failed("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        advance();
        continue;
      }
      // A multi-byte UTF-8 sequence: validate it whole.
      std::size_t len = text::utf8_sequence_length(s_.substr(i_));
      if (len == 0) return failed("invalid unicode code point");
      out.append(s_.substr(i_, len));
      // Stepping byte by byte keeps the column a byte count.
      for (std::size_t k = 0; k < len; ++k) advance();
    }
  }

  // Checks the JSON grammar by hand, because strtod alone would accept more, such as "1." or a
  // leading plus sign.
  bool number(std::string& out) {
    std::size_t start = i_;
    if (peek() == '-') advance();
    if (eof()) return failed("EOF while parsing a value");
    if (peek() == '0') {
      advance();
      // No leading zeros: "0" and "0.5" pass, "01" fails at the 1.
      if (!eof() && peek() >= '0' && peek() <= '9') return failed("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    } else {
      return failed("invalid number");
    }
    if (!eof() && peek() == '.') {
      advance();
      if (eof() || peek() < '0' || peek() > '9') return failed("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      advance();
      if (!eof() && (peek() == '+' || peek() == '-')) advance();
      if (eof() || peek() < '0' || peek() > '9') return failed("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') advance();
    }
    // The literal is kept instead of a double, which could not hold every 64-bit integer exactly.
    out.assign(s_.substr(start, i_ - start));
    // Integers too: one beyond the double range would later be written back as null.
    if (!std::isfinite(num::strtod_c(out.c_str()))) {
      return failed("number out of range");
    }
    return true;
  }
};

// Escapes only quotes and backslashes; other characters, line breaks included, go into the message
// unchanged, so the result is not always valid JSON.
std::string quote_for_message(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A raw number travels as binary data of this subtype: no JSON text reads as binary data, so
// nothing else can be taken for one.
constexpr std::uint8_t kRawNumberSubtype = 0x4E;

Json convert(const Node& node, bool keep_integers) {
  switch (node.kind) {
    case Node::Kind::Null: return nullptr;
    case Node::Kind::Boolean: return node.boolean;
    case Node::Kind::String: return node.text;
    case Node::Kind::Number:
      // The order matters: signed first, then unsigned for values above the signed range.
      // 18446744073709551615 still fits the second; 18446744073709551616 fits neither and becomes
      // a raw number or a rounded double.
      if (auto i = node.as_i64()) return *i;
      if (auto u = node.as_u64()) return *u;
      if (keep_integers && node.is_integer_literal()) {
        return Json::binary(std::vector<std::uint8_t>(node.text.begin(), node.text.end()), kRawNumberSubtype);
      }
      return node.as_double();
    case Node::Kind::Array: {
      Json arr = Json::array();
      for (const auto& item : node.items) arr.push_back(convert(item, keep_integers));
      return arr;
    }
    case Node::Kind::Object: {
      Json obj = Json::object();
      // Assignment makes the last of several equal keys win: {"a":1,"a":2} gives 2.
      for (const auto& [k, v] : node.members) obj[k] = convert(v, keep_integers);
      return obj;
    }
  }
  return nullptr;
}

// Invalid UTF-8 is written as the replacement character; the default handler would throw.
std::string dump_scalar(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// nlohmann's pretty layout, written here so that raw numbers come out as their literal.
void write_pretty(std::string& out, const Json& value, std::size_t indent) {
  // Must come first: a raw number is a binary value, which dump_scalar would write as an object of
  // bytes.
  if (auto raw = raw_number(value)) {
    out += *raw;
  } else if (value.is_object() && !value.empty()) {
    out += "{\n";
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out += ",\n";
      out.append(indent + 2, ' ');
      // Dumped as a JSON string so that the key gets its quotes and escapes.
      out += dump_scalar(Json(it.key()));
      out += ": ";
      write_pretty(out, it.value(), indent + 2);
    }
    out += '\n';
    out.append(indent, ' ');
    out += '}';
  } else if (value.is_array() && !value.empty()) {
    out += "[\n";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ",\n";
      out.append(indent + 2, ' ');
      write_pretty(out, value[i], indent + 2);
    }
    out += '\n';
    out.append(indent, ' ');
    out += ']';
  } else {
    // Empty objects and arrays come here too and stay on one line as {} and [].
    out += dump_scalar(value);
  }
}

}  // namespace

std::string at(const Position& pos) {
  return " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column);
}

// Judges the spelling, not the value: 1e3 and 1.0 do not count as integers.
bool Node::is_integer_literal() const {
  return kind == Kind::Number && text.find_first_of(".eE") == std::string::npos;
}

std::optional<std::int64_t> Node::as_i64() const {
  if (!is_integer_literal()) return std::nullopt;
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Out of range gives nothing instead of a clamped value: 9223372036854775808 is one too large.
  // The pointer check demands that the whole literal was used.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> Node::as_u64() const {
  if (!is_integer_literal() || text.empty() || text[0] == '-') return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

double Node::as_double() const { return num::strtod_c(text.c_str()); }

// Returns the first of several equal keys, whereas convert keeps the last. The pointer is into
// this node's members and lasts only while they stay unchanged.
const Node* Node::find(std::string_view key) const {
  for (const auto& [k, v] : members) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::size_t Node::count(std::string_view key) const {
  std::size_t n = 0;
  for (const auto& m : members) n += (m.first == key) ? 1 : 0;
  return n;
}

std::string Node::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Boolean: return boolean ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      // Shows the literal as it was written, so 1.50 stays 1.50.
      return (is_integer_literal() ? "integer `" : "floating point `") + text + "`";
    case Kind::String: return "string " + quote_for_message(text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

// Nodes own copies of their texts, so the input need not outlive the call.
Result<Node> parse(std::string_view text, std::size_t max_depth) {
  return Parser(text, max_depth).run();
}

Json to_json(const Node& node) { return convert(node, false); }
Json to_json_or_null(const std::optional<Node>& node) { return node ? to_json(*node) : Json(nullptr); }

Json to_json_keeping_integers(const Node& node) { return convert(node, true); }

// The view points into the value's own bytes and is valid only while the value lives unchanged.
std::optional<std::string_view> raw_number(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRawNumberSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
  auto node = parse(text, max_depth);
  if (!node) return node.take_error();
  return to_json(*node);
}

// Matches Node::describe for values already converted. The source spelling is gone by then, so
// 1.50 shows as 1.5, and a raw number falls to the default.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + quote_for_message(value.get<std::string>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string dump_compact(const Ordered& value) {
  return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}
std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
// Uses nlohmann's own writer and does not look for raw numbers, unlike the Json overload.
std::string dump_pretty(const Ordered& value) {
  return value.dump(2, ' ', false, Ordered::error_handler_t::replace);
}
std::string dump_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

Ordered finite_or_null(std::optional<double> value) {
  // JSON has no NaN or infinity, so those become null just as an absent value does.
  return value && std::isfinite(*value) ? Ordered(*value) : Ordered(nullptr);
}

}  // namespace qv::json
