#pragma once
// The check of an edit of Codex's config.toml: the text is read as TOML within the parser's
// limits, and the edited file must read back as the user's values with the gateway's settings
// applied.
#include <optional>
#include <string_view>

#include "tools/codex_toml.hpp"
#include "tools/tomlpp.hpp"

namespace qv::tools {

// The text as TOML, or nothing: not TOML, or TOML beyond what the parser takes.
std::optional<toml::table> read_toml(std::string_view text);

// Whether `edited` reads as `input` with the settings applied: the top-level keys and the keys of
// the provider table hold their values, the provider table holds no env_key, and every other
// value is what it was, bit for bit.
bool edit_confirmed(const toml::table& input, std::string_view edited, const CodexSettings& settings);

}  // namespace qv::tools
