#pragma once
// Whole-file reads and atomic whole-file writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "support/result.hpp"

namespace qv::fs {

namespace stdfs = std::filesystem;

// "Permission denied (os error 13)": the operating system's message with its error number.
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& ec);

// Paths from and to UTF-8 text. Windows keeps paths in UTF-16, and std::filesystem's narrow
// conversions there use the ANSI code page, so every path that comes from or goes into text
// (arguments, environment, JSON, messages) goes through these.
stdfs::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const stdfs::path& path);

// Reads the whole file as bytes. The error is os_error_text of the failure.
Result<std::string> read_file(const stdfs::path& path);

enum class PathKind { missing, regular, folder, other };
struct FileInfo {
  PathKind kind = PathKind::missing;
  std::uint64_t size = 0;  // of a regular file
};

// What a path names once links are followed, told without reading from it (Windows opens it
// for no access at all), so a FIFO or a device is named `other` and never waited on. Missing
// also for a dangling link; an error when it cannot be told (no access to a folder on the way).
Result<FileInfo> file_info(const stdfs::path& path);

// Reads a regular file whole, at most `max_bytes`. What turns out to be something else once
// opened (a FIFO or device put there after a check) is refused before anything is read from it,
// without waiting: os_error_text(EINVAL); a longer file: os_error_text(EFBIG); a folder: the
// system's text, as with read_file.
Result<std::string> read_regular_file(const stdfs::path& path, std::uint64_t max_bytes);

struct WriteOptions {
  // Mode of a file that does not exist yet; an existing file keeps its own mode. (POSIX only:
  // Windows files have no modes.)
  mode_t new_file_mode = 0644;
  // An existing file loses group and other access too (a file that holds a secret); its owner's
  // own bits stay as they were.
  bool owner_only = false;
  // When given: set to whether owner_only took group or other access away.
  bool* narrowed = nullptr;
};

// Writes the file whole through a temporary file in the same folder, flushed and renamed over
// the target, so a failed write leaves the old file intact. The folder must exist.
Status write_file_atomic(const stdfs::path& path, std::string_view bytes, WriteOptions options = {});

// Creates the file with the bytes only while no file of that name exists; the content appears
// whole (temporary file, then a rename that refuses to replace) or not at all. False when the
// name is taken.
Result<bool> create_file_exclusive(const stdfs::path& path, std::string_view bytes, mode_t mode = 0600);

// Creates the folder and every missing parent; new folders get `mode`.
Status create_directories(const stdfs::path& path, mode_t mode = 0755);

}  // namespace qv::fs
