#pragma once
// An exclusive lock between processes, held on a lock file that stays in place (removing it
// would let a late opener lock a different file). Threads of one process exclude each other
// as well. POSIX: flock on the open file; the Windows implementation uses LockFileEx.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/result.hpp"

namespace qv::fs {

class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases the lock

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // file descriptor or HANDLE; -1 when moved from
  friend Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path,
                                                       std::chrono::milliseconds patience);
};

// Opens (creating, never through a link) the lock file and waits up to `patience` for the lock.
// The folder must exist. Empty when another holder kept the lock all that time, so that the
// caller can say so in its own words; the error is os_error_text of any other failure.
Result<std::optional<FileLock>> try_lock_file(const std::filesystem::path& path, std::chrono::milliseconds patience);

// As try_lock_file, with a timeout text for a lock that stayed taken.
Result<FileLock> lock_file(const std::filesystem::path& path,
                           std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace qv::fs
