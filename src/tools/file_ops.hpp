#pragma once
// File writes of the tools subsystem: whole-file replacement through a temporary file, and
// creation of a file under a name only while that name is free.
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

// "stream did not contain valid UTF-8", the text of a file that is not UTF-8.
inline constexpr const char* kNotUtf8Text = "stream did not contain valid UTF-8";

// Reads a file whole as UTF-8 text; the error is the operating system's text or kNotUtf8Text.
Result<std::string> read_text_file(const stdfs::path& path);

}  // namespace qv::tools
