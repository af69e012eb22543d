/*
 * Reads JSON text into values that keep member order, then walks two of them in step to their
 * first mismatch. `from_node` converts the parser's tree and reports repeated members through
 * `repeats`; `difference` carries a path such as .items[2].id down the tree and returns a message,
 * or "" when the values agree. `ordered` prepares the expected side, and `json_is` reads the
 * answer and turns the message into an assertion result.
 */
#include "expected_json.hpp"

#include <string>

namespace qv::test {

namespace {

// `repeats` is set but not cleared here, so one flag serves the whole tree and the caller must
// start it at false.
json::Ordered from_node(const json::Node& node, const std::string& path, bool& repeats) {
  switch (node.kind) {
    case json::Node::Kind::Null:
      return nullptr;
    case json::Node::Kind::Boolean:
      return node.boolean;
    case json::Node::Kind::Number:
      // The order matters: i64 first, then u64 for what only it can hold, such as
      // 18446744073709551615, and double for the rest.
      if (auto i = node.as_i64()) return *i;
      if (auto u = node.as_u64()) return *u;
      return node.as_double();
    case json::Node::Kind::String:
      return node.text;
    case json::Node::Kind::Array: {
      json::Ordered out = json::Ordered::array();
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        out.push_back(from_node(node.items[i], path + "[" + std::to_string(i) + "]", repeats));
      }
      return out;
    }
    case json::Node::Kind::Object: {
      json::Ordered out = json::Ordered::object();
      for (const auto& [key, value] : node.members) {
        // Checked before the assignment, because `out[key]` would silently replace the earlier
        // value and hide the repetition.
        if (out.contains(key)) {
          ADD_FAILURE() << "the member " << path << "." << key << " is repeated";
          repeats = true;
        }
        out[key] = from_node(value, path + "." + key, repeats);
      }
      return out;
    }
  }
  return nullptr;
}

// The kind of a value as the comparison tells them apart: integers of either sign are one kind,
// floating point another.
std::string kind(const json::Ordered& v) {
  // Tested first because is_number() is true for floating point as well.
  if (v.is_number_float()) return "floating point";
  if (v.is_number()) return "integer";
  return v.type_name();
}

std::string shown(const json::Ordered& v) { return json::dump_compact(v) + " (" + kind(v) + ")"; }

// The first place where `got` differs from `want`, with both values there; "" when none does.
std::string difference(const json::Ordered& got, const json::Ordered& want, const std::string& path) {
  const std::string here = path.empty() ? "the top" : path;
  // Kinds go first: 1.0 against 1 is reported here, and below this line both values are known to
  // be objects, or both arrays.
  if (kind(got) != kind(want)) return here + ": " + shown(got) + ", want " + shown(want);
  if (want.is_object()) {
    auto g = got.begin();
    auto w = want.begin();
    // Members are paired by position, not looked up by name: {"b":1,"a":2} against a wanted
    // {"a":2,"b":1} stops at the first pair, with "b" where "a" should be.
    for (; g != got.end() && w != want.end(); ++g, ++w) {
      if (g.key() != w.key()) return here + ": member \"" + g.key() + "\" where \"" + w.key() + "\" should be";
      if (auto d = difference(g.value(), w.value(), path + "." + w.key()); !d.empty()) return d;
    }
    if (w != want.end()) return here + ": no member \"" + w.key() + "\"";
    if (g != got.end()) return here + ": an extra member \"" + g.key() + "\"";
    return "";
  }
  if (want.is_array()) {
    // Shared items are compared before the lengths, so [1,3] against [1,2,4] is reported at [1]
    // and not as a wrong count.
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
      if (auto d = difference(got[i], want[i], path + "[" + std::to_string(i) + "]"); !d.empty()) return d;
    }
    if (got.size() != want.size()) {
      return here + ": " + std::to_string(got.size()) + " items, want " + std::to_string(want.size());
    }
    return "";
  }
  return got == want ? "" : here + ": " + shown(got) + ", want " + shown(want);
}

}  // namespace

json::Ordered ordered(std::string_view text) {
  auto node = json::parse(text);
  if (!node) {
    ADD_FAILURE() << "not JSON: " << node.error() << "\n" << text;
    return nullptr;
  }
  bool repeats = false;
  auto value = from_node(*node, "", repeats);
  return repeats ? json::Ordered(nullptr) : value;
}

testing::AssertionResult json_is(std::string_view got, const json::Ordered& want) {
  auto node = json::parse(got);
  if (!node) return testing::AssertionFailure() << "the answer is not JSON: " << node.error() << "\n" << got;
  bool repeats = false;
  const auto value = from_node(*node, "", repeats);
  if (repeats) return testing::AssertionFailure() << "the answer repeats a member:\n" << got;
  if (auto d = difference(value, want, ""); !d.empty()) {
    return testing::AssertionFailure() << "at " << d << "\nanswer:\n"
                                       << json::dump_pretty(value) << "\nexpected:\n"
                                       << json::dump_pretty(want);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult json_is(std::string_view got, const char* want) { return json_is(got, ordered(want)); }

}  // namespace qv::test
