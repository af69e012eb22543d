// The Windows hand-over and the Windows forms of the restart helpers (POSIX: handover.cpp).
#ifdef _WIN32
#include "updater/handover.hpp"

#include "support/fs.hpp"
#include "support/win32.hpp"

namespace qv::updater {

InstallerKind installer_kind(std::string_view package) {
  static constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (package.starts_with("MZ")) return InstallerKind::executable;
  if (package.starts_with(kCompoundFile)) return InstallerKind::msi;
  return InstallerKind::none;
}

// There is no waiter to set up here, so each call gets the error; an executable installer is told
// to start the program again through /R.
Result<std::unique_ptr<PendingRestart>> prepare_restart_after_exit(std::vector<std::string>) {
  return err("Windows 上由安装程序重新启动程序。");
}

Result<stdfs::path> running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return err(win::last_error_text());
    // A path that does not fit is cut and reported with the full buffer size, so only a smaller
    // count is a whole path. The buffer grows from 260 to 520, 1040 and so on.
    if (n < buffer.size()) {
      buffer.resize(n);
      return stdfs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

stdfs::path temporary_folder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
  // The count leaves out the terminator, so it is the string's exact length. On failure the
  // current folder is used.
  return n == 0 ? stdfs::path(L".") : stdfs::path(std::wstring(buffer, n));
}

// Keeps a path with spaces in one argument. Windows file names cannot contain a quote, so nothing
// needs escaping.
std::wstring in_quotes(const std::wstring& s) { return L"\"" + s + L"\""; }

}  // namespace

Status hand_over_windows(std::string_view package, const WindowsHandOver& how) {
  const InstallerKind kind = installer_kind(package);
  if (kind == InstallerKind::none) return err("安装包不是 Windows 安装程序。");
  if (kind == InstallerKind::executable) {
    // Runs before anything is saved. An MSI package has no PE header, so it skips this check.
    if (auto fits = check_installer_machine(package); !fits) return fits;
  }

  stdfs::path folder = how.folder.empty() ? temporary_folder() / L"quenvara-assistant-update" : how.folder;
  if (auto made = fs::create_directories(folder); !made) return err("无法保存安装程序：" + made.error());
  // The names are fixed, so a later update writes over the earlier installer instead of adding
  // another file.
  const stdfs::path installer =
      folder / (kind == InstallerKind::msi ? L"quenvara-assistant-setup.msi" : L"quenvara-assistant-setup.exe");
  if (auto saved = fs::write_file_atomic(installer, package); !saved) {
    return err("无法保存安装程序：" + saved.error());
  }

  std::wstring application;
  // CreateProcessW may write into its command line, so this must be a modifiable string and not a
  // literal.
  std::wstring command_line;
  if (kind == InstallerKind::msi) {
    wchar_t system[MAX_PATH];
    UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
    // The full path makes sure that the system's own msiexec.exe is started, whatever the search
    // path holds.
    application = std::wstring(system, n) + L"\\msiexec.exe";
    command_line = in_quotes(application) + L" /i " + in_quotes(installer.native()) + L" /passive";
  } else {
    application = installer.native();
    command_line = in_quotes(application) + L" /P /R";
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // Not inheriting anything: the installer outlives this process and must hold none of its
  // files or pipes.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si, &pi)) {
    return err("无法启动安装程序：" + win::last_error_text());
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  // Closing the two handles above only gives up this process's hold on the installer, which goes
  // on running.
  if (how.exit_process) how.exit_process();
  return {};
}

}  // namespace qv::updater
#endif
