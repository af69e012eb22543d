#include "tools/codex_toml_check.hpp"

#include <bit>
#include <cstdint>
#include <string>

namespace qv::tools {
namespace {

bool same_value(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case toml::node_type::table: {
      const auto& ta = *a.as_table();
      const auto& tb = *b.as_table();
      if (ta.size() != tb.size()) return false;
      for (auto&& [k, v] : ta) {
        const auto* w = tb.get(k.str());
        if (w == nullptr || !same_value(v, *w)) return false;
      }
      return true;
    }
    case toml::node_type::array: {
      const auto& aa = *a.as_array();
      const auto& ab = *b.as_array();
      if (aa.size() != ab.size()) return false;
      for (std::size_t i = 0; i < aa.size(); ++i) {
        if (!same_value(aa[i], ab[i])) return false;
      }
      return true;
    }
    // Bit for bit, so that nan equals the same nan.
    case toml::node_type::floating_point:
      return std::bit_cast<std::uint64_t>(a.as_floating_point()->get()) ==
             std::bit_cast<std::uint64_t>(b.as_floating_point()->get());
    case toml::node_type::string: return a.as_string()->get() == b.as_string()->get();
    case toml::node_type::integer: return a.as_integer()->get() == b.as_integer()->get();
    case toml::node_type::boolean: return a.as_boolean()->get() == b.as_boolean()->get();
    case toml::node_type::date: return a.as_date()->get() == b.as_date()->get();
    case toml::node_type::time: return a.as_time()->get() == b.as_time()->get();
    case toml::node_type::date_time: return a.as_date_time()->get() == b.as_date_time()->get();
    default: return false;
  }
}

// toml++ builds and walks nested tables recursively, so a dotted key or header of many thousand
// parts exhausts the stack. A table's depth is at most the dots of two lines (header and key)
// plus nested values, which toml++ limits; no real file has such lines.
constexpr std::size_t kMaxDotsPerLine = 1000;

bool nests_too_deep(std::string_view text) {
  std::size_t dots = 0;
  for (char c : text) {
    if (c == '\n') {
      dots = 0;
    } else if (c == '.' && ++dots > kMaxDotsPerLine) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<toml::table> read_toml(std::string_view text) {
  if (nests_too_deep(text)) return std::nullopt;
  try {
    return toml::parse(text);
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
}

namespace {

// The input's values with the gateway's settings applied: what the edited file must read as.
std::optional<toml::table> expected_values(const toml::table& input, const CodexSettings& settings) {
  std::string fragment;
  for (const auto& s : settings.top) fragment += s.key + " = " + s.value + "\n";
  fragment += "[p]\n";
  for (const auto& s : settings.provider) fragment += s.key + " = " + s.value + "\n";
  auto managed = read_toml(fragment);
  if (!managed) return std::nullopt;
  toml::table expected = input;
  for (const auto& s : settings.top) expected.insert_or_assign(s.key, *managed->get(s.key));
  if (expected.get_as<toml::table>("model_providers") == nullptr) expected.insert_or_assign("model_providers", toml::table{});
  auto& providers = *expected.get_as<toml::table>("model_providers");
  if (providers.get_as<toml::table>("quenvara") == nullptr) providers.insert_or_assign("quenvara", toml::table{});
  auto& table = *providers.get_as<toml::table>("quenvara");
  const auto& p = *managed->get_as<toml::table>("p");
  for (const auto& s : settings.provider) table.insert_or_assign(s.key, *p.get(s.key));
  table.erase("env_key");
  return expected;
}

}  // namespace

bool edit_confirmed(const toml::table& input, std::string_view edited, const CodexSettings& settings) {
  auto expected = expected_values(input, settings);
  auto output = read_toml(edited);
  return expected && output && same_value(*expected, *output);
}

}  // namespace qv::tools
