#pragma once
// The runner of command lines and what is built on it: cleaning console output, the first
// line of a program's output, the paths that `where` prints, and the home-directory rule.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qv::tools {

namespace stdfs = std::filesystem;

// Runs `cmd /C LINE` and waits for it. Exit code 0: the output (standard output, or standard
// error when standard output is empty), decoded as lossy UTF-8, unchanged. Otherwise the last
// four non-empty cleaned lines of that output, or "请确认 npm 可用后重试。". A program that
// cannot be started gives the operating system's text.
Result<std::string> run_shell_command(std::string_view line);

// The text without terminal escape sequences and control characters (tab and line feed stay).
std::string clean_console_output(std::string_view text);

// The failure text of a program that ended with a non-zero exit code.
std::string failure_text(std::string_view output);

// The first non-empty cleaned, trimmed line of a successful run, or nothing.
std::optional<std::string> first_output_line(std::string_view line);

// The distinct paths that "where NAME" prints, in order; empty on any failure. Names that are
// not plain program names are refused (empty list, false) so they never reach the shell.
std::vector<std::string> find_command_paths(std::string_view name);
bool command_exists(std::string_view name);

// True for a name made only of ASCII letters, digits and "._+-", not starting with "-".
bool is_plain_program_name(std::string_view name);

// The home folder (env::home_folder) with the two pieces appended, or "无法读取用户目录。".
Result<stdfs::path> home_dir(std::string_view dir, std::string_view file);

// As home_dir, with the current directory "." in place of a missing home directory (the Codex
// App's status looks for its files there).
stdfs::path home_dir_or_current(std::string_view dir, std::string_view file);

// An environment variable's value; an empty value counts as unset.
std::optional<std::string> env_value(const char* name);

// A path's text as the user sees it.
std::string path_text(const stdfs::path& p);

inline constexpr const char* kNoHomeText = "无法读取用户目录。";

}  // namespace qv::tools
