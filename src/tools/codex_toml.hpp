#pragma once
// The edit of Codex's config.toml: the gateway's top-level keys and provider table are written
// and everything else in the user's file is kept as it was.
//
//   auto edited = edit_codex_config(file_text, codex_settings(api_key, api_address));
//   if (!edited) return edited.take_error();   // not TOML, or a form the edit cannot change
//   write_text_config(path, *edited);
//
// The file is edited through the parser's positions: only the managed values and the removed
// env_key change, new lines are inserted whole, every other byte (comments, order, blank lines,
// CR LF, a byte-order mark) stays. A file that the parser does not read is not edited at all:
// what Codex would make of it once edited cannot be confirmed. The check of the result is in
// codex_toml_check.hpp.
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qv::tools {

struct TomlSetting {
  std::string key;
  std::string value;  // already rendered: quoted with toml_quote, or bare
};

// What the edit writes, in order: the top-level keys, and the keys of the provider table.
struct CodexSettings {
  std::vector<TomlSetting> top;
  std::vector<TomlSetting> provider;
};

// The whole edit of config.toml with these settings, or the refusal when the text does not read
// as TOML, when a managed name is written in a form that cannot be changed in place, or when the
// edited file would not read back as the same values plus the settings.
Result<std::string> edit_codex_config(std::string_view text, const CodexSettings& settings);

// The refusal when the edited text fails its check (a fault of the edit, never of the file).
inline constexpr const char* kCodexEditCheckFailed = "Codex 配置自动修改后未通过 TOML 校验，已放弃写入，请手动修改后重试。";

// The refusal of a file that does not read as TOML (the parser's limits included).
inline constexpr const char* kCodexInvalidFileUnsettled =
    "Codex 配置文件不是有效的 TOML，自动修改无法保证设置生效，已放弃写入，请先修正该文件后重试。";

inline constexpr const char* kCodexProviderTable = "model_providers.quenvara";

}  // namespace qv::tools
