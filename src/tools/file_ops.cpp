#include "tools/file_ops.hpp"

#include <cerrno>

#include "support/fs.hpp"
#include "support/text.hpp"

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

}  // namespace

Status replace_file(const stdfs::path& path, std::string_view bytes, mode_t new_file_mode) {
  auto target = link_target(path);
  if (!target) return target.take_error();
  return fs::write_file_atomic(*target, bytes, fs::WriteOptions{new_file_mode});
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

Result<std::string> read_text_file(const stdfs::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return bytes.take_error();
  if (!text::is_valid_utf8(*bytes)) return err(kNotUtf8Text);
  return std::move(*bytes);
}

}  // namespace qv::tools
