#include "tools/file_ops.hpp"

#include <cerrno>

#include "support/fs.hpp"
#include "support/text.hpp"
#include "tools/programs.hpp"

namespace qv::tools {
namespace {

// The file a path names once every symbolic link is followed, also when the last target does
// not exist yet: a write then creates it where the link points instead of replacing the link.
Result<stdfs::path> link_target(const stdfs::path& path) {
  stdfs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!stdfs::is_symlink(current, ec)) return current;
    auto next = stdfs::read_symlink(current, ec);
    if (ec) return err(fs::os_error_text(ec));
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return err(fs::os_error_text(ELOOP));
}

// Whether an existing file grants group or other access. (Windows files have no modes; its
// std::filesystem reports every file as readable by all.)
bool open_to_others(const stdfs::path& path) {
#ifdef _WIN32
  (void)path;
  return false;
#else
  std::error_code ec;
  auto status = stdfs::status(path, ec);
  constexpr auto others = stdfs::perms::group_all | stdfs::perms::others_all;
  return !ec && stdfs::is_regular_file(status) && (status.permissions() & others) != stdfs::perms::none;
#endif
}

}  // namespace

Result<bool> replace_file(const stdfs::path& path, std::string_view bytes, Access access) {
  auto target = link_target(path);
  if (!target) return target.take_error();
  const bool owner_only = access == Access::owner_only;
  const bool narrowed = owner_only && open_to_others(*target);
  if (auto written = fs::write_file_atomic(*target, bytes, fs::WriteOptions{kPrivateFileMode, owner_only}); !written) {
    return written.take_error();
  }
  return narrowed;
}

Result<bool> create_new_file(const stdfs::path& path, std::string_view bytes, mode_t mode) {
  return fs::create_file_exclusive(path, bytes, mode);
}

bool path_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(path, ec);
}

Status remove_file(const stdfs::path& path) {
  std::error_code ec;
  if (stdfs::remove(path, ec)) return {};
  return err(ec ? fs::os_error_text(ec) : fs::os_error_text(ENOENT));
}

Status check_config_file(const stdfs::path& path) {
  auto info = fs::file_info(path);
  if (!info) return {};
  if (info->kind == fs::FileKind::other) {
    return err(path_text(path) + " 不是普通文件（可能是管道或设备），无法读取，已停止操作。");
  }
  if (info->kind == fs::FileKind::regular && info->size > kMaxConfigFileBytes) {
    return err(path_text(path) + " 大于 4 MiB，不像是配置文件，已停止操作。");
  }
  return {};
}

Result<std::string> read_config_bytes(const stdfs::path& path) {
  if (auto checked = check_config_file(path); !checked) return checked.take_error();
  return fs::read_regular_file(path, kMaxConfigFileBytes);
}

Result<std::string> read_text_file(const stdfs::path& path) {
  auto bytes = read_config_bytes(path);
  if (!bytes) return bytes.take_error();
  if (!text::is_valid_utf8(*bytes)) return err(kNotUtf8Text);
  return std::move(*bytes);
}

}  // namespace qv::tools
