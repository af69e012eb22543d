// Windows implementation of support/file_lock.hpp (POSIX: file_lock.cpp).
#ifdef _WIN32
#include "support/file_lock.hpp"

#include <thread>

#include "support/fs.hpp"
#include "support/win32.hpp"

namespace qv::fs {
namespace {
constexpr std::intptr_t kNone = -1;
void close_handle(std::intptr_t h) {
  if (h != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(h));  // closing releases the lock
}
}  // namespace

// Clearing the source leaves one owner, so the handle is closed once.
FileLock::FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // A lock already held here is given up before the other one is taken over.
    close_handle(handle_);
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

FileLock::~FileLock() { close_handle(handle_); }

// The open shares all access, so a second opener gets its own handle and contention shows at
// LockFileEx instead.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path, std::chrono::milliseconds patience) {
  // The reparse-point flag opens a link itself rather than what it points to.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(win::last_error_text());
  // Owned from here on, so each error or timeout return below closes the handle.
  FileLock lock(reinterpret_cast<std::intptr_t>(h));
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    OVERLAPPED at{};
    // Locks one byte at offset 0, which works on an empty file too; callers exclude each other
    // because they all ask for this same byte.
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return std::optional<FileLock>(std::move(lock));
    }
    DWORD e = ::GetLastError();
    if (e != ERROR_LOCK_VIOLATION && e != ERROR_IO_PENDING) return err(win::error_text(e));
    // Checked after an attempt, so zero patience still tries once.
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<FileLock>();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace qv::fs
#endif
