#pragma once
// Backups of the tools' configuration files in `.quenvara-monitor/backups`: each backup is a
// copy KIND-SECONDS.bak with its metadata file beside it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::tools {

namespace stdfs = std::filesystem;

struct ConfigBackupMetadata {
  std::string label;
  std::string original_path;
  std::uint64_t created_at = 0;
};

struct ConfigBackupEntry {
  std::string id;
  std::string label;
  std::string path;
  std::string original_path;
  std::uint64_t created_at = 0;
  std::uint64_t size = 0;
};

struct ToolConfigView {
  std::string path;
  std::string content;
};

json::Ordered to_json(const ConfigBackupEntry& e);
json::Ordered to_json(const std::vector<ConfigBackupEntry>& entries);
json::Ordered to_json(const ToolConfigView& v);

// Copies the file into the backups under KIND-SECONDS.bak and writes its metadata. Nothing
// when the source is not there. A name already taken is never overwritten: the next free
// second is used, so two quick backups both survive.
Result<std::optional<stdfs::path>> create_config_backup(const stdfs::path& source, std::string_view kind);

// Nothing when there is no metadata file.
Result<std::optional<ConfigBackupMetadata>> read_backup_metadata(const stdfs::path& backup_path);

// Reads the metadata text; the error is the reader's text.
Result<ConfigBackupMetadata> parse_backup_metadata(std::string_view text);
std::string render_backup_metadata(const ConfigBackupMetadata& m);

// A bare file name ending in ".bak": no "/", "\\", ":" or NUL, not "." or "..", valid text.
Result<std::string> validate_backup_id(std::string_view id);

std::optional<std::string> backup_kind_of_id(std::string_view id);

// The seconds in KIND-SECONDS.bak (an optional "+"); 0 when they are not a number.
std::uint64_t created_at_from_id(std::string_view id);

// The label that the interface shows for a metadata label or kind.
std::string display_label(std::string_view label);

Result<std::optional<ConfigBackupEntry>> build_backup_entry(const stdfs::path& backup_path, std::string_view kind);

Result<std::vector<ConfigBackupEntry>> list_tool_config_backups(std::string_view tool);
Result<std::vector<ConfigBackupEntry>> create_tool_config_backup(std::string_view tool);
Result<std::vector<ConfigBackupEntry>> delete_tool_config_backup(std::string_view tool, std::string_view backup_id);
Result<ToolConfigView> restore_tool_config_backup(std::string_view tool, std::string_view backup_id);

}  // namespace qv::tools
