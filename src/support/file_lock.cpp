// POSIX implementation (Windows: file_lock_win.cpp), and lock_file for both.
#include "support/file_lock.hpp"

#include "support/fs.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#endif

namespace qv::fs {

#ifndef _WIN32
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the lock
}

Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(os_error_text(errno));
  FileLock lock(fd);
  // Holders keep the lock for one load, change and save; a holder that never lets go (a hung
  // process) must not freeze the caller for good.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<FileLock>(std::move(lock));
    if (errno != EWOULDBLOCK && errno != EINTR) return err(os_error_text(errno));
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<FileLock>();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
#endif

Result<FileLock> lock_file(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  auto lock = try_lock_file(path, patience);
  if (!lock) return lock.take_error();
  if (!*lock) return err("timed out waiting for " + path_to_utf8(path.filename()));
  return std::move(**lock);
}

}  // namespace qv::fs
