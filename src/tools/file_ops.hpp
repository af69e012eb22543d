#pragma once
// File writes of the tools subsystem: whole-file replacement through a temporary file, and
// creation of a file under a name only while that name is free.
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <sys/types.h>

#include "support/result.hpp"

namespace qv::tools {

namespace stdfs = std::filesystem;

// Files that may hold API keys are created owner-only.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateDirMode = 0700;

// What a write does to an existing file's access: `keep` its mode, or take group and other
// access away (`owner_only`: a file that the one-click configuration writes an API key into,
// whatever mode an editor left it with). The owner's own bits stay either way.
enum class Access { keep, owner_only };

// Replaces the file whole (temporary file, flush, rename). Symbolic links are followed, also to
// a target that does not exist yet, so a linked configuration file is written where it lives
// instead of the link being replaced by a copy. True when an existing file lost group or other
// access (always false on Windows, whose files have no modes).
Result<bool> replace_file(const stdfs::path& path, std::string_view bytes, Access access = Access::keep);

// Creates `path` with the bytes only when no file of that name exists; the content appears
// whole or not at all. False when the name is taken.
Result<bool> create_new_file(const stdfs::path& path, std::string_view bytes, mode_t mode = kPrivateFileMode);

// Whether the path's file-system information can be read (following links): the file is there.
bool path_exists(const stdfs::path& path);

// Removes one file; the error is the operating system's text.
Status remove_file(const stdfs::path& path);

// Real configuration files are kilobytes; one far beyond is not read whole.
inline constexpr std::uint64_t kMaxConfigFileBytes = 4u << 20;

// The refusal of a path that must not be read as a configuration or backup file, told without
// opening it: anything that is not a regular file or a link to one (a FIFO or a device, whose
// reading could wait for ever on the window's thread), or a file above kMaxConfigFileBytes.
// Nothing to refuse when the path is absent or a folder (the steps that read it report a folder
// with the system's text), or when its kind cannot be told (the same steps report why).
Status check_config_file(const stdfs::path& path);

// Reads a configuration or backup file whole after check_config_file, never waiting on what was
// swapped in after the check and never past kMaxConfigFileBytes.
Result<std::string> read_config_bytes(const stdfs::path& path);

// "stream did not contain valid UTF-8", the text of a file that is not UTF-8.
inline constexpr const char* kNotUtf8Text = "stream did not contain valid UTF-8";

// read_config_bytes as UTF-8 text; the error is its text or kNotUtf8Text.
Result<std::string> read_text_file(const stdfs::path& path);

}  // namespace qv::tools
