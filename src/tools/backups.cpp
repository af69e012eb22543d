/*
 * Makes, lists, deletes and restores copies of a tool's configuration files, with the backup
 * directory on disk as the shared state. Creating writes a copy and then its metadata, and builds
 * the returned entry by reading them back. Listing walks the directory and picks by the kind in
 * the file name. Delete and restore first pass resolve_backup, which ties the id to the tool, and
 * a restore backs up the current file before replacing it. Failures travel back as error results
 * with a text for the user.
 */
#include "tools/backups.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "support/fs.hpp"
#include "support/text.hpp"
#include "tools/file_ops.hpp"
#include "tools/programs.hpp"
#include "tools/targets.hpp"

namespace qv::tools {
namespace {

constexpr const char* kMetaSuffix = ".meta.json";

// Appends to the whole name: "k-5.bak" gets "k-5.bak.meta.json". That name does not end in ".bak",
// so the listing passes over metadata files.
stdfs::path metadata_path(const stdfs::path& backup_path) {
  stdfs::path p = backup_path;
  p += kMetaSuffix;
  return p;
}

Result<stdfs::path> backup_dir() { return home_dir(".quenvara-monitor", "backups"); }

Result<stdfs::path> default_file_of_kind(std::string_view kind) {
  const FileKind* file = find_kind(kind);
  if (file == nullptr) return err("未知备份类型。");
  return home_file(*file);
}

// A successful result holds a pointer that is not null, so callers dereference it without a
// further test.
Result<const ToolTarget*> known_target(std::string_view tool) {
  const ToolTarget* target = find_target(tool);
  if (target == nullptr) return err(unknown_target_text(tool));
  return target;
}

// The owned list decides which backups a tool may see, delete and restore;
// create_tool_config_backup goes by the saved list instead.
bool owns_kind(const ToolTarget& target, std::string_view kind) {
  return std::ranges::any_of(target.owned, [&](const FileKind* file) { return file->kind == kind; });
}

// One backup that delete and restore act on, after their shared checks.
struct ResolvedBackup {
  stdfs::path file;
  std::string kind;
};

// The id is validated before it is joined to the directory, so a separator or ".." cannot lead out
// of it. The kind comes from the file name, not from the metadata, and must be one that the tool
// owns.
Result<ResolvedBackup> resolve_backup(std::string_view tool, std::string_view backup_id) {
  auto dir = backup_dir();
  if (!dir) return dir.take_error();
  auto id = validate_backup_id(backup_id);
  if (!id) return id.take_error();
  stdfs::path file = *dir / *id;
  if (!path_exists(file)) return err("备份文件不存在，可能已被移动或删除。");
  auto kind = backup_kind_of_id(*id);
  if (!kind) return err("备份文件名格式不正确。");
  auto target = known_target(tool);
  if (!target) return target.take_error();
  if (!owns_kind(**target, *kind)) return err("该备份不属于当前配置目标。");
  return ResolvedBackup{std::move(file), std::move(*kind)};
}

}  // namespace

json::Ordered to_json(const ConfigBackupEntry& e) {
  json::Ordered o = json::Ordered::object();
  o["id"] = e.id;
  o["label"] = e.label;
  o["path"] = e.path;
  o["original_path"] = e.original_path;
  o["created_at"] = e.created_at;
  o["size"] = e.size;
  return o;
}

json::Ordered to_json(const std::vector<ConfigBackupEntry>& entries) {
  json::Ordered list = json::Ordered::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return list;
}

json::Ordered to_json(const ToolConfigView& v) {
  json::Ordered o = json::Ordered::object();
  o["path"] = v.path;
  o["content"] = v.content;
  return o;
}


// Writes the three fields that parse_backup_metadata requires. For backups made here the label
// holds the kind, which display_label later turns into the shown text.
std::string render_backup_metadata(const ConfigBackupMetadata& m) {
  json::Ordered o = json::Ordered::object();
  o["label"] = m.label;
  o["original_path"] = m.original_path;
  o["created_at"] = m.created_at;
  return json::dump_pretty(o) + "\n";
}

// Unknown keys are skipped, but a repeated, missing or wrongly typed field is an error, so a value
// is not silently replaced or left at its default.
Result<ConfigBackupMetadata> parse_backup_metadata(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return doc.take_error();
  const json::Node& root = *doc;
  if (!root.is_object()) {
    return err("invalid type: " + root.describe() + ", expected struct ConfigBackupMetadata" + json::at(root.begin));
  }
  ConfigBackupMetadata m;
  bool has_label = false, has_path = false, has_created = false;
  for (const auto& [key, value] : root.members) {
    if (key == "label" || key == "original_path") {
      bool& seen = key == "label" ? has_label : has_path;
      if (seen) return err("duplicate field `" + key + "`" + json::at(value.begin));
      if (!value.is_string()) return err("invalid type: " + value.describe() + ", expected a string" + json::at(value.end));
      (key == "label" ? m.label : m.original_path) = value.text;
      seen = true;
    } else if (key == "created_at") {
      if (has_created) return err("duplicate field `created_at`" + json::at(value.begin));
      auto n = value.as_u64();
      if (!n) {
        // An integer that fits a signed but not an unsigned 64-bit number is negative, such as -5,
        // and is reported as a bad value; a string or a fraction is reported as a bad type.
        if (value.is_integer_literal() && value.as_i64()) {
          return err("invalid value: integer `" + value.text + "`, expected u64" + json::at(value.end));
        }
        return err("invalid type: " + value.describe() + ", expected u64" + json::at(value.end));
      }
      m.created_at = *n;
      has_created = true;
    }
  }
  // The first absent field in this order is the one reported.
  for (auto [present, name] : {std::pair{has_label, "label"}, std::pair{has_path, "original_path"},
                               std::pair{has_created, "created_at"}}) {
    if (!present) return err("missing field `" + std::string(name) + "`" + json::at(root.end));
  }
  return m;
}

Result<std::optional<stdfs::path>> create_config_backup(const stdfs::path& source, std::string_view kind) {
  // A missing source is no failure: the empty result lets creation skip the file and lets a
  // restore go on when there is nothing to keep.
  if (!path_exists(source)) return std::optional<stdfs::path>{};
  auto dir = backup_dir();
  if (!dir) return dir.take_error();
  if (auto made = fs::create_directories(*dir, kPrivateDirMode); !made) {
    return err("创建备份目录失败：" + made.error());
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would turn into a huge number in the unsigned cast below.
  if (now.count() < 0) return err("生成备份时间失败：second time provided was later than self");
  auto seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());

  // Read before either file is created, so a failed read leaves nothing in the directory.
  auto bytes = read_config_bytes(source);
  if (!bytes) return err("备份配置失败：" + bytes.error());
  // The backup and its metadata are both created under free names only, never through a link
  // planted at either name; a taken metadata name moves the pair on to the next second.
  ConfigBackupMetadata meta{std::string(kind), path_text(source), seconds};
  stdfs::path backup;
  // Both counters advance together. If KIND-100.bak is taken, the next round tries KIND-101.bak;
  // after 100000 taken names the search ends with the "file exists" error.
  for (int attempt = 0;; ++attempt, ++seconds) {
    if (attempt == 100000) return err("备份配置失败：" + fs::os_error_text(EEXIST));
    backup = *dir / (std::string(kind) + "-" + std::to_string(seconds) + ".bak");
    auto created = create_new_file(backup, *bytes);
    if (!created) return err("备份配置失败：" + created.error());
    if (!*created) continue;
    // The metadata follows the second in the name, so both sources of the creation time agree.
    meta.created_at = seconds;
    auto described = create_new_file(metadata_path(backup), render_backup_metadata(meta));
    if (described && *described) break;
    std::error_code ignored;
    // The pair stands or falls together: without its metadata the copy is removed, then a taken
    // name leads to the next second and a real error ends the call.
    stdfs::remove(backup, ignored);
    if (!described) return err("写入备份信息失败：" + described.error());
  }
  return std::optional<stdfs::path>(backup);
}

// An absent metadata file gives an empty result, while one that is there but cannot be read or
// parsed is an error. build_backup_entry relies on this difference to choose its fallback.
Result<std::optional<ConfigBackupMetadata>> read_backup_metadata(const stdfs::path& backup_path) {
  stdfs::path meta = metadata_path(backup_path);
  if (!path_exists(meta)) return std::optional<ConfigBackupMetadata>{};
  auto text = read_text_file(meta);
  if (!text) return err("读取备份信息失败：" + text.error());
  auto parsed = parse_backup_metadata(*text);
  if (!parsed) return err("解析备份信息失败：" + parsed.error());
  return std::optional<ConfigBackupMetadata>(std::move(*parsed));
}

Result<std::string> validate_backup_id(std::string_view id) {
  // The explicit length of 4 keeps the NUL in the set; without it the view would end before that
  // character. On Windows a colon could name a drive or a stream.
  const bool bare = !id.empty() && id != "." && id != ".." &&
                    id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
  if (!bare || !text::is_valid_utf8(id) || id.size() < 4 || !id.ends_with(".bak")) {
    return err("备份文件名不正确。");
  }
  return std::string(id);
}

std::optional<std::string> backup_kind_of_id(std::string_view id) {
  if (!id.ends_with(".bak")) return std::nullopt;
  auto kind = kind_of_backup_name(id);
  if (!kind) return std::nullopt;
  return std::string(*kind);
}

std::uint64_t created_at_from_id(std::string_view id) {
  auto kind = backup_kind_of_id(id);
  if (!kind) return 0;
  // Skips the kind and its hyphen. With the kind "abc", "abc-1700.bak" has 12 characters, begin is
  // 4, and the 12 - 4 - 4 = 4 characters from there are "1700".
  std::size_t begin = kind->size() + 1;
  // Keeps the subtraction below from wrapping around when the name is too short.
  if (id.size() < begin + 4) return 0;
  std::string_view digits = id.substr(begin, id.size() - 4 - begin);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161 the digit 5 still fits and gives the largest 64-bit number, while 6
    // returns 0.
    if (value > (UINT64_MAX - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

std::string display_label(std::string_view label) {
  const FileKind* kind = find_kind(label);
  return kind != nullptr ? std::string(kind->label) : "配置文件";
}

Result<std::optional<ConfigBackupEntry>> build_backup_entry(const stdfs::path& backup_path, std::string_view kind) {
  std::string id = path_text(backup_path.filename());
  // A name that is not valid UTF-8 could not come back as an id, because validate_backup_id
  // refuses it, so there is no entry for it.
  if (id.empty() || !text::is_valid_utf8(id)) return std::optional<ConfigBackupEntry>{};
  auto meta = read_backup_metadata(backup_path);
  if (!meta) return meta.take_error();
  auto default_file = default_file_of_kind(kind);
  if (!default_file) return default_file.take_error();

  ConfigBackupEntry e;
  e.id = id;
  std::string label_source;
  // Metadata wins over the file name. Without it the kind serves as label, the kind's default file
  // as origin and the seconds in the name as time.
  if (*meta) {
    label_source = (*meta)->label;
    e.original_path = (*meta)->original_path;
    e.created_at = (*meta)->created_at;
  } else {
    label_source = std::string(kind);
    e.original_path = path_text(*default_file);
    e.created_at = created_at_from_id(id);
  }
  e.path = path_text(backup_path);
  std::error_code ec;
  auto status = stdfs::status(backup_path, ec);
  if (ec) return err("读取备份信息失败：" + fs::os_error_text(ec));
  // Anything but a regular file counts as size 0. file_size reports a failure through ec, which is
  // tested before the entry is returned.
  e.size = stdfs::is_regular_file(status) ? static_cast<std::uint64_t>(stdfs::file_size(backup_path, ec)) : 0;
  if (ec) return err("读取备份信息失败：" + fs::os_error_text(ec));
  e.label = display_label(label_source);
  return std::optional<ConfigBackupEntry>(std::move(e));
}

Result<std::vector<ConfigBackupEntry>> list_tool_config_backups(std::string_view tool) {
  auto dir = backup_dir();
  if (!dir) return dir.take_error();
  // Looked up before the directory is tested, so an unknown tool is an error even when no backup
  // exists yet.
  auto target = known_target(tool);
  if (!target) return target.take_error();
  std::vector<ConfigBackupEntry> entries;
  if (!path_exists(*dir)) return entries;

  std::error_code ec;
  stdfs::directory_iterator it(*dir, ec);
  if (ec) return err("读取备份目录失败：" + fs::os_error_text(ec));
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) return err("读取备份文件失败：" + fs::os_error_text(ec));
    std::string name = path_text(it->path().filename());
    if (!text::is_valid_utf8(name) || name.size() < 4 || !name.ends_with(".bak")) continue;
    auto kind = backup_kind_of_id(name);
    if (!kind || !owns_kind(**target, *kind)) continue;
    auto entry = build_backup_entry(it->path(), *kind);
    if (!entry) return entry.take_error();
    if (*entry) entries.push_back(std::move(**entry));
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; this test
  // catches that error.
  if (ec) return err("读取备份文件失败：" + fs::os_error_text(ec));
  // Newest first. Entries with the same second keep the order in which the directory gave them,
  // which is not specified.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ConfigBackupEntry& a, const ConfigBackupEntry& b) { return a.created_at > b.created_at; });
  return entries;
}

Result<std::vector<ConfigBackupEntry>> create_tool_config_backup(std::string_view tool) {
  auto known = known_target(tool);
  if (!known) return known.take_error();
  const ToolTarget* target = *known;
  std::vector<stdfs::path> paths;
  for (const FileKind* file : target->saved) {
    auto p = home_file(*file);
    if (!p) return p.take_error();
    paths.push_back(std::move(*p));
  }
  // All files are checked before the first copy, so a file that fails the check means no backup is
  // made.
  for (const auto& p : paths) {
    if (auto checked = check_config_file(p); !checked) return checked.take_error();
  }
  std::vector<ConfigBackupEntry> made;
  // paths was filled in the order of target->saved, so one index serves both. If a later file
  // fails, the backups made before it stay.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string_view kind = target->saved[i]->kind;
    auto backup = create_config_backup(paths[i], kind);
    if (!backup) return backup.take_error();
    if (!*backup) continue;
    auto entry = build_backup_entry(**backup, kind);
    if (!entry) return entry.take_error();
    if (*entry) made.push_back(std::move(**entry));
  }
  if (made.empty()) return err("还没有可备份的配置文件，请先完成一键配置。");
  return made;
}

Result<std::vector<ConfigBackupEntry>> delete_tool_config_backup(std::string_view tool, std::string_view backup_id) {
  auto backup = resolve_backup(tool, backup_id);
  if (!backup) return backup.take_error();
  // The copy goes first: should removing the metadata then fail, the file left over is not listed,
  // as its name does not end in ".bak".
  if (auto removed = remove_file(backup->file); !removed) return err("删除备份失败：" + removed.error());
  stdfs::path meta = metadata_path(backup->file);
  if (path_exists(meta)) {
    if (auto removed = remove_file(meta); !removed) return err("删除备份信息失败：" + removed.error());
  }
  return list_tool_config_backups(tool);
}

Result<ToolConfigView> restore_tool_config_backup(std::string_view tool, std::string_view backup_id) {
  auto backup = resolve_backup(tool, backup_id);
  if (!backup) return backup.take_error();
  auto meta = read_backup_metadata(backup->file);
  if (!meta) return meta.take_error();
  auto default_file = default_file_of_kind(backup->kind);
  if (!default_file) return default_file.take_error();
  // The file goes back to the path it was copied from, or to the default file of its kind when
  // there is no metadata.
  stdfs::path target = *meta ? fs::path_from_utf8((*meta)->original_path) : *default_file;
  // Both files are checked before the first write, so a refusal leaves the disk as it was.
  for (const auto* p : {&backup->file, &target}) {
    if (auto checked = check_config_file(*p); !checked) return checked.take_error();
  }

  if (target.has_parent_path()) {
    if (auto made = fs::create_directories(target.parent_path()); !made) {
      return err("创建配置目录失败：" + made.error());
    }
  }
  // The content is in memory before the target is touched, so an unreadable backup costs nothing.
  auto bytes = read_config_bytes(backup->file);
  if (!bytes) return err("恢复配置失败：" + bytes.error());
  // The file being replaced is kept first, so a restore never loses the current content.
  auto safety = create_config_backup(target, backup->kind);
  // Without a kept copy of the current content the restore stops here, before anything is
  // replaced.
  if (!safety) return safety.take_error();
  if (auto written = replace_file(target, *bytes); !written) return err("恢复配置失败：" + written.error());

  // Read back from disk, so the view shows what the file now holds.
  auto content = read_text_file(target);
  if (!content) return err("读取恢复后的配置失败：" + content.error());
  return ToolConfigView{path_text(target), std::move(*content)};
}

}  // namespace qv::tools
