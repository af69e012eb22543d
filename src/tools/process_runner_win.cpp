// Windows runner (POSIX: process_runner.cpp). Every child gets CREATE_NO_WINDOW, NUL as its
// standard input and only the handles meant for it.
//
// Program names are resolved here over PATH and PATHEXT, never by CreateProcessW: that one
// looks in the system folders first (system32's where.exe would win over a `where` on PATH)
// and cannot start a .cmd or .bat such as npm.cmd, which must go through `cmd /C`.
#ifdef _WIN32
#include <algorithm>
#include <mutex>
#include <thread>

#include "support/env.hpp"
#include "support/win32.hpp"
#include "tools/process_runner.hpp"

#include <objbase.h>
#include <shellapi.h>

namespace qv::tools {
namespace {

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

std::vector<std::wstring> split(const std::wstring& s, wchar_t sep) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto end = s.find(sep, start);
    if (end == std::wstring::npos) end = s.size();
    std::wstring piece = s.substr(start, end - start);
    if (piece.size() >= 2 && piece.front() == L'"' && piece.back() == L'"') piece = piece.substr(1, piece.size() - 2);
    if (!piece.empty()) out.push_back(piece);
    start = end + 1;
  }
  return out;
}

bool is_file(const std::wstring& path) {
  DWORD a = ::GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring system_program(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir, n) + L"\\" + name;
}

// The file that `program` names: as given when it holds a folder, else the first match in the
// PATH folders; a name without an extension tries each PATHEXT extension in turn.
std::optional<std::wstring> resolve_program(const std::string& program) {
  std::wstring name = win::widen(program);
  std::vector<std::wstring> extensions{L""};
  const auto dot = name.find_last_of(L'.');
  const auto slash = name.find_last_of(L"\\/:");
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) {
    auto pathext = env::non_empty("PATHEXT");
    extensions = split(pathext ? win::widen(*pathext) : L".COM;.EXE;.BAT;.CMD", L';');
  }
  auto try_in = [&](const std::wstring& base) -> std::optional<std::wstring> {
    for (const auto& ext : extensions) {
      if (is_file(base + ext)) return base + ext;
    }
    return std::nullopt;
  };
  if (slash != std::wstring::npos) return try_in(name);
  auto path = env::get("PATH");
  for (const auto& dir : split(path ? win::widen(*path) : L"", L';')) {
    std::wstring base = dir;
    if (base.back() != L'\\' && base.back() != L'/') base += L'\\';
    if (auto found = try_in(base + name)) return found;
  }
  return std::nullopt;
}

bool is_batch(const std::wstring& path) {
  auto l = lower(path);
  return l.ends_with(L".cmd") || l.ends_with(L".bat");
}

// A batch file runs in cmd, which reads its command line: there is no escape for a quote (cmd
// has no backslash escape), %NAME% is expanded even inside quotes, and a line break ends the
// command. Such a value cannot reach the batch file as written and is refused.
bool cmd_cannot_carry(std::string_view text) {
  return text.find_first_of(std::string_view("\"%\r\n\0", 5)) != std::string_view::npos;
}

// Inside double quotes cmd reads & | < > ^ ( ) and the separators , ; = and blanks as text, also
// where the batch file hands %* on; so an argument with anything but plain characters is quoted
// whole. Backslashes before the closing quote are doubled, so a program that the batch file hands
// its arguments to reads the same value by the C runtime's rules.
std::string batch_quote_arg(const std::string& arg) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.:/\\@+~#").find(c) != std::string_view::npos;
  };
  if (!arg.empty() && std::all_of(arg.begin(), arg.end(), plain)) return arg;
  std::size_t trailing = 0;
  while (trailing < arg.size() && arg[arg.size() - 1 - trailing] == '\\') ++trailing;
  return '"' + arg + std::string(trailing, '\\') + '"';
}

// `cmd /S /C "LINE"`: with /S, cmd removes the outer quotes and runs LINE exactly as written.
// The standard argument quoting would turn the quotes inside LINE into \" and break commands
// such as tasklist /FI "IMAGENAME eq x.exe". /V:OFF (for batch files) keeps !NAME! plain text
// whatever the registry sets for delayed expansion.
std::wstring cmd_line_for(std::string_view line, const wchar_t* switches = L"/S /C") {
  return L"\"" + system_program(L"cmd.exe") + L"\" " + switches + L" \"" + win::widen(line) + L"\"";
}

struct Launch {
  std::wstring application;  // empty: taken from the command line
  std::wstring command_line;
};

// What starts `program` with `args`: the program itself, or cmd for a batch file.
Result<Launch> launch_for(const std::string& program, const std::vector<std::string>& args) {
  auto file = resolve_program(program);
  if (!file) return err(win::error_text(ERROR_FILE_NOT_FOUND));
  if (is_batch(*file)) {
    std::string path = win::narrow(*file);
    bool refused = cmd_cannot_carry(path);
    for (const auto& a : args) refused = refused || cmd_cannot_carry(a);
    // The value itself stays out of the text: it may be a key.
    if (refused) return err("命令含有双引号、百分号或换行，无法经 cmd 原样交给批处理文件 " + path + "。");
    std::string line = "\"" + path + "\"";
    for (const auto& a : args) line += " " + batch_quote_arg(a);
    return Launch{system_program(L"cmd.exe"), cmd_line_for(line, L"/V:OFF /S /C")};
  }
  return Launch{*file, win::widen(windows_command_line(win::narrow(*file), args))};
}

// Inheritable handles exist only while this lock is held, so a child started at the same time
// on another thread cannot inherit (and hold open) another child's pipe.
std::mutex& spawn_mutex() {
  static std::mutex m;
  return m;
}

win::Handle open_null(bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return win::Handle(::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &sa, OPEN_EXISTING, 0, nullptr));
}

// Starts the process with the three standard handles (inheritable) and nothing else inherited.
Result<PROCESS_INFORMATION> create_process(Launch launch, HANDLE in, HANDLE out, HANDLE error_out, DWORD flags) {
  HANDLE handles[3] = {in, out, error_out};
  DWORD handle_count = out == error_out ? 2 : 3;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return err(win::last_error_text());
  struct Cleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~Cleanup() { ::DeleteProcThreadAttributeList(a); }
  } cleanup{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   handle_count * sizeof(HANDLE), nullptr, nullptr)) {
    return err(win::last_error_text());
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = error_out;
  si.lpAttributeList = attributes;
  PROCESS_INFORMATION pi{};
  std::wstring command_line = launch.command_line;  // CreateProcessW may write into it
  if (!::CreateProcessW(launch.application.empty() ? nullptr : launch.application.c_str(), command_line.data(),
                        nullptr, nullptr, TRUE, flags | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                        CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &si.StartupInfo, &pi)) {
    return err(win::last_error_text());
  }
  return pi;
}

std::string drain(HANDLE h) {
  std::string out;
  char buf[16384];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

Result<ProcessOutput> run_captured(Result<Launch> launch) {
  if (!launch) return launch.take_error();
  win::Handle out_r, err_r;
  PROCESS_INFORMATION pi{};
  {
    std::lock_guard lock(spawn_mutex());
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    win::Handle out_w, err_w;
    if (!::CreatePipe(out_r.out(), out_w.out(), &sa, 0) || !::CreatePipe(err_r.out(), err_w.out(), &sa, 0)) {
      return err(win::last_error_text());
    }
    ::SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
    win::Handle in = open_null(false);
    if (!in) return err(win::last_error_text());
    auto started = create_process(std::move(*launch), in.get(), out_w.get(), err_w.get(), 0);
    if (!started) return started.take_error();
    pi = *started;
  }
  win::Handle process(pi.hProcess), thread(pi.hThread);
  ProcessOutput result;
  // Both pipes are drained together so neither can fill up and stall the child.
  std::thread err_reader([&] { result.err = drain(err_r.get()); });
  result.out = drain(out_r.get());
  err_reader.join();
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

Status start_detached(Result<Launch> launch) {
  if (!launch) return launch.take_error();
  std::lock_guard lock(spawn_mutex());
  win::Handle in = open_null(false);
  win::Handle out = open_null(true);
  if (!in || !out) return err(win::last_error_text());
  auto started = create_process(std::move(*launch), in.get(), out.get(), out.get(),
                                CREATE_NEW_PROCESS_GROUP);
  if (!started) return started.take_error();
  ::CloseHandle(started->hThread);
  ::CloseHandle(started->hProcess);
  return {};
}

// A program file started as the shell starts one: nothing inherited, no console of ours, its
// own window shown as usual.
Status start_program_file(const std::wstring& path) {
  std::wstring command_line = L"\"" + path + L"\"";  // CreateProcessW may write into it
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &si, &pi)) {
    return err(win::last_error_text());
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

// ShellExecuteExW's failure: the thread's error, or else the code it left in hInstApp (values up
// to 32; most are the system's error codes, two are its own).
DWORD shell_execute_error(const SHELLEXECUTEINFOW& info) {
  if (DWORD last = ::GetLastError(); last != ERROR_SUCCESS) return last;
  auto code = static_cast<DWORD>(reinterpret_cast<INT_PTR>(info.hInstApp));
  if (code == SE_ERR_NOASSOC) return ERROR_NO_ASSOCIATION;
  if (code == SE_ERR_DLLNOTFOUND) return ERROR_DLL_NOT_FOUND;
  return code != 0 ? code : ERROR_FILE_NOT_FOUND;
}

// Starts `target` as Explorer would: a program, a shortcut or an App Paths name. A program file
// is started directly; anything else goes to ShellExecuteExW, which expands %NAME% in it (whatever
// its flags say), so such a target holding a % is refused. No dialog on failure (the caller
// reports it), and the call returns once the start is done, so the process may end right after.
Status shell_execute(const std::string& target) {
  std::wstring wide = win::widen(target);
  if (is_file(wide) && lower(wide).ends_with(L".exe")) return start_program_file(wide);
  if (target.find('%') != std::string::npos) {
    return err("路径中的百分号会被 Windows 当作环境变量展开，无法原样打开 " + target + "。");
  }
  // The shell's handlers of some targets are COM objects; a thread that has COM already keeps it.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  ::SetLastError(ERROR_SUCCESS);
  const bool started = ::ShellExecuteExW(&info);
  const DWORD code = started ? ERROR_SUCCESS : shell_execute_error(info);
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!started) return err(win::error_text(code));
  return {};
}

class WindowsRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> run_command_line(std::string_view line) override {
    return run_captured(Launch{system_program(L"cmd.exe"), cmd_line_for(line)});
  }

  Result<ProcessOutput> run_program(const std::string& program, const std::vector<std::string>& args) override {
    return run_captured(launch_for(program, args));
  }

  Status start_program(const std::string& program, const std::vector<std::string>& args) override {
    return start_detached(launch_for(program, args));
  }

  Status start_with_shell(const std::string& target) override { return shell_execute(target); }
};

}  // namespace

ProcessRunner& process_runner() {
  static WindowsRunner runner;
  return runner;
}

}  // namespace qv::tools
#endif
