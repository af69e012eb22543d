#include "tools/file_ops.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fs.hpp"
#include "support/text.hpp"

namespace qv::tools {
namespace {

stdfs::path link_target(const stdfs::path& path) {
  std::error_code ec;
  if (!stdfs::is_symlink(path, ec)) return path;
  auto resolved = stdfs::weakly_canonical(path, ec);
  return ec ? path : resolved;
}

// Writes the bytes to a fresh, flushed temporary file next to `path`.
Result<stdfs::path> write_temporary(const stdfs::path& path, std::string_view bytes, mode_t mode) {
  stdfs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    stdfs::path tmp = dir / ("." + path.filename().string() + ".new" + std::to_string(rd()));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return err(fs::os_error_text(errno));
    }
    auto fail = [&](int e) -> Result<stdfs::path> {
      ::close(fd);
      ::unlink(tmp.c_str());
      return err(fs::os_error_text(e));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      return err(fs::os_error_text(e));
    }
    return tmp;
  }
  return err(fs::os_error_text(EEXIST));
}

}  // namespace

Status replace_file(const stdfs::path& path, std::string_view bytes, mode_t new_file_mode) {
  return fs::write_file_atomic(link_target(path), bytes, fs::WriteOptions{new_file_mode});
}

Result<bool> create_new_file(const stdfs::path& path, std::string_view bytes, mode_t mode) {
  auto tmp = write_temporary(path, bytes, mode);
  if (!tmp) return tmp.take_error();
  // A rename that refuses to replace; file systems without it get a hard link, which refuses
  // an existing name as well.
  int rc = ::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  int e = rc == 0 ? 0 : errno;
  if (rc != 0 && (e == EINVAL || e == ENOSYS || e == ENOTSUP)) {
    rc = ::link(tmp->c_str(), path.c_str());
    e = rc == 0 ? 0 : errno;
    ::unlink(tmp->c_str());
  } else if (rc != 0) {
    ::unlink(tmp->c_str());
  }
  if (rc == 0) return true;
  if (e == EEXIST) return false;
  return err(fs::os_error_text(e));
}

bool path_exists(const stdfs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_text_file(const stdfs::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return bytes.take_error();
  if (!text::is_valid_utf8(*bytes)) return err(kNotUtf8Text);
  return std::move(*bytes);
}

}  // namespace qv::tools
