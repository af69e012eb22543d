#pragma once
// The edit of Codex's config.toml: the gateway's top-level keys and provider table are written
// and everything else in the user's file is kept as it was.
//
//   auto edited = edit_codex_config(file_text, api_key, "https://gw.example/v1");
//   if (!edited) return edited.take_error();   // a form the edit cannot change in place
//   write_text_config(path, *edited);
//
// A file that parses as TOML is edited through the parser's positions: only the managed values
// and the removed env_key change, new lines are inserted whole, every other byte (comments,
// order, blank lines, CR LF, a byte-order mark) stays. A file that does not parse is edited
// line by line (the functions below).
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qv::tools {

struct TomlSetting {
  std::string key;
  std::string value;  // already rendered: quoted with toml_quote, or bare
};

// Lines cut at line feeds; a carriage return before a line feed goes with it; a final line
// feed starts no further line.
std::vector<std::string> split_toml_lines(std::string_view text);

// Lines joined with line feeds, trimmed of white space at both ends, one final line feed.
std::string join_toml_lines(const std::vector<std::string>& lines);

// Whether the line assigns `key`: `key = `, also with other blanks around "=" or with the key
// in quotes, so a key is never written twice.
bool line_sets_key(std::string_view line, std::string_view key);

// A line whose trimmed text begins with "[" (tables and arrays of tables).
bool is_table_header(std::string_view line);

// Whether the line is the header of the table `dotted_name` (e.g. model_providers.quenvara),
// also when written with blanks, quoted parts or a comment after it.
bool is_header_of(std::string_view line, std::string_view dotted_name);

// The lines "KEY = VALUE" of the settings whose key is not in `already_set`, in order.
std::vector<std::string> toml_lines(const std::vector<TomlSetting>& settings, const std::vector<std::string>& already_set);

// The lines without those strictly between `header` and `end` that set one of `keys`.
std::vector<std::string> remove_toml_keys(const std::vector<std::string>& lines, std::size_t header, std::size_t end,
                                          const std::vector<std::string>& keys);

// The whole edit of config.toml for the gateway with this API key and API address, or the
// refusal when a managed name is written in a form that cannot be changed in place, or when
// the edited file would not read back as the same values plus the gateway's.
Result<std::string> edit_codex_config(std::string_view text, std::string_view api_key, std::string_view api_address);

// The refusal when the edited text fails its check (a fault of the edit, never of the file).
inline constexpr const char* kCodexEditCheckFailed = "Codex 配置自动修改后未通过 TOML 校验，已放弃写入，请手动修改后重试。";

// The refusal when a file that is not TOML would become TOML that hides the gateway's settings
// in a string once edited line by line.
inline constexpr const char* kCodexInvalidFileUnsettled =
    "Codex 配置文件不是有效的 TOML，自动修改无法保证设置生效，已放弃写入，请先修正该文件后重试。";

inline constexpr const char* kCodexProviderTable = "model_providers.quenvara";

}  // namespace qv::tools
