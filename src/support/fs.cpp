// POSIX implementation; Windows: fs_win.cpp.
#ifndef _WIN32
#include "support/fs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::fs {

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  // On POSIX both categories carry errno values, so the number can be shown with the text.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

stdfs::path path_from_utf8(std::string_view utf8) { return stdfs::path(std::string(utf8)); }

std::string path_to_utf8(const stdfs::path& path) { return path.string(); }

namespace {

// Reads an open file to its end, failing once it holds more than `max_bytes`; closes `fd`.
Result<std::string> read_to_end(int fd, std::uint64_t max_bytes) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return err(os_error_text(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_bytes) {  // it grew while being read
      ::close(fd);
      return err(os_error_text(EFBIG));
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> read_file(const stdfs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return err(os_error_text(errno));
  return read_to_end(fd, std::numeric_limits<std::uint64_t>::max());
}

Result<FileInfo> file_info(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR means that a part on the way is not a folder: with a plain file at a/b, the path
    // a/b/c counts as missing, not as an error.
    if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
    return err(os_error_text(errno));
  }
  if (S_ISREG(st.st_mode)) return FileInfo{PathKind::regular, static_cast<std::uint64_t>(st.st_size)};
  return FileInfo{S_ISDIR(st.st_mode) ? PathKind::folder : PathKind::other, 0};
}

Result<std::string> read_regular_file(const stdfs::path& path, std::uint64_t max_bytes) {
  // Not blocking: opening a FIFO for reading would wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return err(os_error_text(errno));
  auto fail = [fd](int e) -> Result<std::string> {
    ::close(fd);
    return err(os_error_text(e));
  };
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the very one read even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail(EINVAL);
  // Refuses a file already too long before reading it; read_to_end checks the limit again for one
  // that grows.
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(EFBIG);
  // A regular file reads as usual again (a FUSE file system may honour the flag).
  if (int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno);
  return read_to_end(fd, max_bytes);
}

namespace {

// Writes the bytes to a fresh, flushed temporary file next to `path`, with `mode`.
Result<std::string> write_temporary(const stdfs::path& path, std::string_view bytes, mode_t mode) {
  stdfs::path dir = path.parent_path();
  // A bare name such as "notes.json" has an empty parent and means the current folder.
  if (dir.empty()) dir = ".";
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    // For "notes.json" this gives ".notes.json.tmp" and a random number. Staying in the same
    // folder keeps the later rename within one file system.
    std::string tmp = (dir / ("." + path.filename().string() + ".tmp" + std::to_string(rd()))).string();
    // O_EXCL refuses a name that is taken, even by a link, and the loop then draws another number.
    // The file is private to its owner until fchmod sets the final mode.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return err(os_error_text(errno));
    }
    auto fail = [&](int e) -> Result<std::string> {
      ::close(fd);
      ::unlink(tmp.c_str());
      return err(os_error_text(e));
    };
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop continues from done.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      done += static_cast<std::size_t>(n);
    }
    // Unlike the mode given to open, this one is not cut down by the umask.
    if (::fchmod(fd, mode) != 0) return fail(errno);
    // The data must reach the disk before the caller renames the file, or a crash could leave the
    // final name with incomplete content.
    if (::fsync(fd) != 0) return fail(errno);
    // Handled apart from fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
      int e = errno;
      ::unlink(tmp.c_str());
      return err(os_error_text(e));
    }
    return tmp;
  }
  return err(os_error_text(EEXIST));
}

}  // namespace

Status write_file_atomic(const stdfs::path& path, std::string_view bytes, WriteOptions options) {
  mode_t mode = options.new_file_mode;
  if (options.narrowed) *options.narrowed = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return err(os_error_text(EISDIR));
    mode = st.st_mode & 07777;
    if (options.owner_only) {
      // Worked out before the bits are cleared: 0644 has 044 for group and others, so narrowed
      // becomes true and the mode 0600; a file already at 0600 gives false.
      if (options.narrowed) *options.narrowed = (mode & 077) != 0;
      mode &= ~mode_t{077};
    }
  }
  auto tmp = write_temporary(path, bytes, mode);
  if (!tmp) return tmp.take_error();
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp->c_str());
    return err(os_error_text(e));
  }
  return {};
}

Result<bool> create_file_exclusive(const stdfs::path& path, std::string_view bytes, mode_t mode) {
  auto tmp = write_temporary(path, bytes, mode);
  if (!tmp) return tmp.take_error();
  // File systems without a no-replace rename get a hard link, which refuses a taken name too.
  int rc = ::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  // Kept in e because the unlink calls below may change errno.
  int e = rc == 0 ? 0 : errno;
  if (rc != 0 && (e == EINVAL || e == ENOSYS || e == ENOTSUP)) {
    // The link gives the finished content its final name, and removing the temporary name then
    // leaves that one in place.
    rc = ::link(tmp->c_str(), path.c_str());
    e = rc == 0 ? 0 : errno;
    ::unlink(tmp->c_str());
  } else if (rc != 0) {
    ::unlink(tmp->c_str());
  }
  if (rc == 0) return true;
  if (e == EEXIST) return false;
  return err(os_error_text(e));
}

// Walks the path from its start, so /a/b tries /, then /a, then /a/b. Folders made before a
// failure stay, and the umask still applies to mode.
Status create_directories(const stdfs::path& path, mode_t mode) {
  std::error_code ec;
  if (stdfs::is_directory(path, ec)) return {};
  stdfs::path current;
  for (const auto& part : path) {
    current /= part;
    if (stdfs::is_directory(current, ec)) continue;
    // EEXIST is no failure, since another process may have just made the folder; if something else
    // holds the name, a later mkdir or the final check reports it.
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return err(os_error_text(errno));
  }
  if (!stdfs::is_directory(path, ec)) return err(os_error_text(ENOTDIR));
  return {};
}

}  // namespace qv::fs
#endif
