/*
 * Holds the fixed tables of tools, configuration file kinds and app locations, and answers lookups
 * in them. A tool identifier leads through find_target to its FileKind entries, and home_file
 * turns such an entry into a path; kind_of_backup_name goes the other way, from a backup's name to
 * its kind. The pointers, spans and views handed out refer to static data, so callers never free
 * them.
 */
#include "tools/targets.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "support/fs.hpp"
#include "tools/programs.hpp"

namespace qv::tools {
namespace {

// Both find_kind and kind_of_backup_name search this list; a kind left out of it is unknown to
// them.
constexpr const FileKind* kKinds[] = {&kClaudeSettings, &kCodexConfig, &kCodexAppConfig, &kCodexAuth};

constexpr const FileKind* kClaudeFiles[] = {&kClaudeSettings};
// kCodexAppConfig is absent because it names the same file as kCodexConfig; listing both would
// copy config.toml twice. kCodexOwned has both, since backups exist under either kind.
constexpr const FileKind* kCodexSaved[] = {&kCodexConfig, &kCodexAuth};
constexpr const FileKind* kCodexOwned[] = {&kCodexConfig, &kCodexAppConfig, &kCodexAuth};

constexpr ToolTarget kTargets[] = {
    {"claude", "Claude Code", &kClaudeSettings, kClaudeFiles, kClaudeFiles},
    {"codex", "Codex CLI", &kCodexConfig, kCodexSaved, kCodexOwned},
    {"codex_app", "Codex App", &kCodexAppConfig, kCodexSaved, kCodexOwned},
};

// An initializer_list does not own its elements; the arrays behind these live as long as the
// table, so pointers into it stay valid.
const AppLocation kAppLocations[] = {
    {"LOCALAPPDATA", {"Programs", "Codex", "Codex.exe"}},
    {"LOCALAPPDATA", {"Programs", "OpenAI Codex", "Codex.exe"}},
    {"APPDATA", {"Microsoft", "Windows", "Start Menu", "Programs", "Codex.lnk"}},
    {"ProgramData", {"Microsoft", "Windows", "Start Menu", "Programs", "Codex.lnk"}},
    {"LOCALAPPDATA", {"Microsoft", "Windows", "Apps", "Codex.exe"}},
    {"ProgramFiles", {"Codex", "Codex.exe"}},
    {"ProgramFiles", {"OpenAI Codex", "Codex.exe"}},
};

bool is_shortcut(const AppLocation& location) {
  // Needs at least one piece, the last being the file name.
  return std::string_view(*(location.pieces.end() - 1)).ends_with(".lnk");
}

}  // namespace

const ToolTarget* find_target(std::string_view id) {
  for (const auto& t : kTargets) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

std::string unknown_target_text(std::string_view id) { return "未知配置目标：" + std::string(id); }

const FileKind* find_kind(std::string_view kind) {
  for (const FileKind* k : kKinds) {
    if (k->kind == kind) return k;
  }
  return nullptr;
}

std::optional<std::string_view> kind_of_backup_name(std::string_view name) {
  std::optional<std::string_view> best;
  for (const FileKind* k : kKinds) {
    // The size test comes first so that the index after the kind is in range. "codex-auth-1" fits
    // both "codex" and "codex-auth", and the longer wins whatever the order of kKinds.
    bool fits = name.size() > k->kind.size() && name.starts_with(k->kind) && name[k->kind.size()] == '-';
    if (fits && (!best || k->kind.size() > best->size())) best = k->kind;
  }
  return best;
}

Result<stdfs::path> home_file(const FileKind& file) { return home_dir(file.dir, file.name); }

stdfs::path home_file_or_current(const FileKind& file) { return home_dir_or_current(file.dir, file.name); }

std::span<const AppLocation> codex_app_locations() { return kAppLocations; }

// Only builds the path; whether anything exists there is left to the caller.
std::optional<stdfs::path> location_path(const AppLocation& location) {
  auto base = env_value(location.variable);
  if (!base) return std::nullopt;
  stdfs::path p = fs::path_from_utf8(*base);
  for (const char* piece : location.pieces) p /= piece;
  return p;
}

std::span<const AppLocation* const> codex_app_start_order() {
  // A restart tries every program before the Start-menu shortcuts, while the status lists the
  // shortcuts where it finds them: the two orders differ on purpose.
  static const auto order = [] {
    std::array<const AppLocation*, std::size(kAppLocations)> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = &kAppLocations[i];
    // Stable, so each group keeps its table order: indexes 0, 1, 4, 5, 6, then the shortcuts 2 and
    // 3. The array is static because the returned span points into it.
    std::stable_partition(out.begin(), out.end(), [](const AppLocation* l) { return !is_shortcut(*l); });
    return out;
  }();
  return order;
}

}  // namespace qv::tools
