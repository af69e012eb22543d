#pragma once
// Handing the process over to a verified update package.
//
// Linux: the package is a ZIP holding the new executable; it replaces the installed executable
// atomically and the program starts again once this process has ended. Windows: the package is
// an installer, saved to the temporary folder and started in passive mode; it starts the
// program again when it has finished.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace qv::updater {

namespace stdfs = std::filesystem;

// Reads the executable out of a ZIP package: the file entry whose name (without folders) is
// `exe_name`, or else the archive's only file entry. Checksums are checked while reading.
Result<std::string> read_executable_from_zip(std::string_view package, std::string_view exe_name,
                                             std::size_t max_bytes);

// Whether a program from a package is for this machine, before anything is replaced: Linux
// programs by their ELF header (class, byte order and machine must be the running program's).
// The error is a user's text naming both machines.
Status check_program_machine(std::string_view program);

// The same for a Windows installer (an executable): its PE header's machine must run here
// natively, an x86 installer on 64-bit Windows too, as installers often are. Bytes without a PE
// header pass: Windows refuses to start them and nothing has been replaced.
Status check_installer_machine(std::string_view installer);

// A restart that has been set up but not yet released. Dropping it without go() cancels it.
class PendingRestart {
 public:
  virtual ~PendingRestart() = default;
  // Lets the restart proceed once this process has ended.
  virtual void go() = 0;
};

using PrepareRestart = std::function<Result<std::unique_ptr<PendingRestart>>(const stdfs::path& executable)>;

// Starts a detached waiter that runs argv (argv[0] is the program) after this process has
// ended; nothing runs if the returned handle is dropped without go().
Result<std::unique_ptr<PendingRestart>> prepare_restart_after_exit(std::vector<std::string> argv);

// The path of the running program (/proc/self/exe).
Result<stdfs::path> running_executable();

// Whether this process can replace `executable` the way the hand-over does: a new file written
// beside it and renamed over it, so its folder must let this process write (a package installed
// under /usr, a read-only mount: it does not). The error is a user's text naming the folder.
// POSIX only: on Windows the installer replaces the program.
Status check_replaceable(const stdfs::path& executable);

struct LinuxHandOver {
  stdfs::path executable;          // the installed program to replace
  PrepareRestart prepare_restart;  // default: the new program, without arguments
  std::function<void()> exit_process;
};

// Replaces `executable` with the one in the package (refused unless it is for this machine), releases the restart and ends the
// process through exit_process. Any failure before the replacement leaves the installed program
// untouched and no restart pending; the error names the step.
Status hand_over_linux(std::string_view package, const LinuxHandOver& how, std::size_t max_bytes);

struct WindowsHandOver {
  stdfs::path folder;  // where the installer is saved; empty: the user's temporary folder
  std::function<void()> exit_process;
};

// What kind of installer a package is, by its first bytes: an executable ("MZ") gets /P
// (passive) and /R (start the program again when done); an MSI package (a compound file) goes
// to msiexec with /passive. Anything else is no installer.
enum class InstallerKind { none, executable, msi };
InstallerKind installer_kind(std::string_view package);

// Saves the installer, starts it in passive mode and ends the process through exit_process.
// A failure to save or start it leaves the process running and names the step.
Status hand_over_windows(std::string_view package, const WindowsHandOver& how);

}  // namespace qv::updater
