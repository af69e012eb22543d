#pragma once
// The tools' configuration files: which file a tool identifier means, the two writers every
// configuration command goes through, TOML string quoting, and the view/save commands.
#include <filesystem>
#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/result.hpp"
#include "tools/backups.hpp"
#include "tools/file_ops.hpp"

namespace qv::tools {

namespace stdfs = std::filesystem;

struct ToolFile {
  stdfs::path path;
  std::string kind;  // the backup kind: "claude", "codex" or "codex-app"
};

Result<ToolFile> tool_config_path(std::string_view tool);

// Pretty JSON (two-space indent, keys in ascending byte order) and one final line feed.
std::string render_json_config(const json::Json& value);

// Both create missing parent folders and replace the file whole; new files are owner-only,
// existing ones keep their mode or lose group and other access (`access`, see replace_file),
// and the result says whether they lost it. `with_bom` puts a UTF-8 byte-order mark in front,
// for a file that had one.
Result<bool> write_json_config(const stdfs::path& path, const json::Json& value, bool with_bom = false,
                               Access access = Access::keep);
Result<bool> write_text_config(const stdfs::path& path, std::string_view text, Access access = Access::keep);

// A TOML basic string, quotes included; backslash, quote and control characters escaped.
std::string toml_quote(std::string_view text);

Result<ToolConfigView> view_tool_config(std::string_view tool);
Result<ToolConfigView> update_tool_config(std::string_view tool, std::string_view content);

}  // namespace qv::tools
