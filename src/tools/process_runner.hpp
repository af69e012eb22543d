#pragma once
// Starting external programs. The tools subsystem drives Windows programs (`cmd /C LINE`,
// `setx`, `explorer.exe`) and starts the Codex App; every start goes through one runner so that
// the command lines stay data. The POSIX runner executes `cmd /C LINE` as `/bin/sh -c LINE` and
// named programs from PATH, which is how the tests drive fake programs. On a machine without a
// `where` program it answers `where NAME` itself (every executable NAME in the folders of PATH,
// in order).
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qv::tools {

// What a finished program left behind: raw bytes of both streams and its exit code (a program
// ended by a signal counts as 128 + the signal number).
struct ProcessOutput {
  int exit_code = 0;
  std::string out;
  std::string err;
};

// Every start has standard input from the null device, inherits the environment and shows no
// console window. Failures to start carry the operating system's text.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  // `cmd /C LINE`: waits for the end with no time limit and captures both streams in full.
  virtual Result<ProcessOutput> run_command_line(std::string_view line) = 0;

  // A program found on the search path, given its arguments one by one; waited for, captured.
  virtual Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args) = 0;

  // A program found on the search path, started and left running (its output goes nowhere).
  virtual Status start_program(const std::string& program, const std::vector<std::string>& args) = 0;

  // A program file, a shortcut or a registered app name, started as the desktop shell starts
  // it (what `start "" TARGET` does) and left running. No command interpreter reads TARGET, so
  // no character of it is syntax; only a target that is not a program file and holds a % is
  // refused (the shell would expand it). Fails with the system's text when nothing was started.
  // POSIX: TARGET is run as a program (a path, or a name found on PATH).
  virtual Status start_with_shell(const std::string& target) = 0;
};

// The runner of this platform.
ProcessRunner& process_runner();

// One argument by the standard Windows rules: quoted when empty or holding a blank or a tab;
// a quote becomes \" and the backslashes right before it are doubled; backslashes before the
// closing quote are doubled; other backslashes stay.
std::string windows_quote_arg(std::string_view arg);

// The command line CreateProcessW receives: the program in double quotes, then each argument
// after one blank.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace qv::tools
