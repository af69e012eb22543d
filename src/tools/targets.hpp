#pragma once
// The AI tools this system configures, once: each tool identifier's files under the home folder
// by kind (the kind names their backups), and where the Codex desktop app may be installed.
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace qv::tools {

namespace stdfs = std::filesystem;

// A configuration file: its folder and name under the home folder, and the label its backups
// show. "codex-app" names the backups that the Codex App's own view and save make of the same
// file as "codex".
struct FileKind {
  std::string_view kind;
  std::string_view dir;
  std::string_view name;
  std::string_view label;
};

inline constexpr FileKind kClaudeSettings{"claude", ".claude", "settings.json", "Claude 配置"};
inline constexpr FileKind kCodexConfig{"codex", ".codex", "config.toml", "主配置"};
inline constexpr FileKind kCodexAppConfig{"codex-app", ".codex", "config.toml", "主配置"};
inline constexpr FileKind kCodexAuth{"codex-auth", ".codex", "auth.json", "认证文件"};

// A tool identifier as the interface sends it; `label` begins its configuration message.
struct ToolTarget {
  std::string_view id;
  std::string_view label;
  const FileKind* config;                  // the file that view and save open
  std::span<const FileKind* const> saved;  // what a manual backup copies, in order
  std::span<const FileKind* const> owned;  // the kinds of backup it lists, deletes and restores
};

// Nothing for an identifier that is no tool here.
const ToolTarget* find_target(std::string_view id);
// "未知配置目标：{id}".
std::string unknown_target_text(std::string_view id);

// Nothing for an unknown kind.
const FileKind* find_kind(std::string_view kind);
// The kind whose "KIND-" begins the backup name (the longest, so codex-auth is not codex).
std::optional<std::string_view> kind_of_backup_name(std::string_view name);

// The file under the home folder, or "无法读取用户目录。".
Result<stdfs::path> home_file(const FileKind& file);
// As home_file, with "." in place of a missing home folder.
stdfs::path home_file_or_current(const FileKind& file);

// A place the Codex App may be installed: an environment variable's folder and the pieces
// appended to it.
struct AppLocation {
  const char* variable;
  std::initializer_list<const char*> pieces;
};

// The app's locations in the order the status lists them; nothing where the variable is unset.
std::span<const AppLocation> codex_app_locations();
std::optional<stdfs::path> location_path(const AppLocation& location);
// The same locations in the order a restart tries them.
std::span<const AppLocation* const> codex_app_start_order();

}  // namespace qv::tools
