/*
 * Puts link handling, a size limit and text checks around the support library's file calls.
 * replace_file resolves symbolic links before its atomic write, while create_new_file passes the
 * path on as given. Reading is layered: read_text_file adds a UTF-8 check to read_config_bytes,
 * which runs check_config_file before it opens anything.
 */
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
  // The limit ends a cycle of links, which is then reported as ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // Also false for a path that does not exist, which is how a dangling link's target gets
    // returned.
    if (!stdfs::is_symlink(current, ec)) return current;
    auto next = stdfs::read_symlink(current, ec);
    if (ec) return err(fs::os_error_text(ec));
    // A relative target counts from the link's own folder: /a/b pointing to c/d gives /a/c/d.
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return err(fs::os_error_text(ELOOP));
}

}  // namespace

Result<bool> replace_file(const stdfs::path& path, std::string_view bytes, Access access) {
  auto target = link_target(path);
  if (!target) return target.take_error();
  bool narrowed = false;
  // write_file_atomic reports lost access through the pointer to `narrowed`.
  const fs::WriteOptions options{kPrivateFileMode, access == Access::owner_only, &narrowed};
  if (auto written = fs::write_file_atomic(*target, bytes, options); !written) {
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
  // remove returns false without an error code when nothing was there; that becomes ENOENT, so
  // removing an absent file is a failure.
  return err(ec ? fs::os_error_text(ec) : fs::os_error_text(ENOENT));
}

Status check_config_file(const stdfs::path& path) {
  auto info = fs::file_info(path);
  if (!info) return {};
  if (info->kind == fs::PathKind::other) {
    return err(path_text(path) + " 不是普通文件（可能是管道或设备），无法读取，已停止操作。");
  }
  // A file of exactly 4 MiB still passes.
  if (info->kind == fs::PathKind::regular && info->size > kMaxConfigFileBytes) {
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
