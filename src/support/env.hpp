#pragma once
// Environment values as UTF-8 on every platform, and the user's home folder.
#include <filesystem>
#include <optional>
#include <string>

namespace qv::env {

// The variable's value; nothing when it is not set. (Windows: read through the wide API, so a
// value in any script comes back as UTF-8.)
std::optional<std::string> get(const char* name);

// Like get, but a variable set to the empty text counts as unset.
std::optional<std::string> non_empty(const char* name);

// The user's home folder, the one rule for every part that needs it: USERPROFILE, else
// HOMEDRIVE followed by HOMEPATH, else (not on Windows) HOME; an empty variable counts as unset.
// Nothing when none is set or the first one set names a relative folder.
std::optional<std::filesystem::path> home_folder();

}  // namespace qv::env
