// Windows forms of the temporary folder, environment and process helpers (POSIX:
// test_support.cpp). Everything goes through the wide API, so non-ASCII paths and values
// arrive whole.
#ifdef _WIN32
#include <random>
#include <thread>

#include "support/env.hpp"
#include "support/win32.hpp"
#include "test_support.hpp"
#include "tools/process_runner.hpp"

namespace qv::test {

TempDir::TempDir() {
  std::random_device rd;
  // Creating the folder is itself the test for a free name, so two processes cannot get the same
  // one. A taken name draws a new random number; other errors abort.
  for (;;) {
    auto p = std::filesystem::temp_directory_path() / (L"qv-test-" + std::to_wstring(rd()));
    if (::CreateDirectoryW(p.c_str(), nullptr)) {
      path_ = p;
      return;
    }
    if (::GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Read-only files must not stop the clean-up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ec);
}

namespace {

// A null value removes the variable, while an empty string is passed on as a value. The widened
// temporaries live until the call returns.
void set_env(const std::string& key, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(win::widen(key).c_str(), value ? win::widen(*value).c_str() : nullptr);
}

// Environment names are case-insensitive on Windows ("Path" and "PATH" are one variable).
struct NoCase {
  // Names differing only in case are equivalent keys, so an override for "PATH" replaces the value
  // of "Path" and the map keeps the spelling it met first.
  bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace

ScopedEnv::ScopedEnv(std::map<std::string, std::optional<std::string>> vars) {
  for (auto& [k, v] : vars) {
    saved_[k] = env::get(k.c_str());
    set_env(k, v);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto& [k, v] : saved_) set_env(k, v);
}

ProcessResult run_process(const std::vector<std::string>& argv,
                          const std::map<std::string, std::optional<std::string>>& env) {
  std::map<std::wstring, std::wstring, NoCase> merged;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e; e += wcslen(e) + 1) {
      std::wstring kv = e;
      auto eq = kv.find(L'=', 1);  // names such as "=C:" start with '='
      if (eq != std::wstring::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto& [k, v] : env) {
    if (v) {
      merged[win::widen(k)] = win::widen(*v);
    } else {
      merged.erase(win::widen(k));
    }
  }
  std::wstring block;
  // Two variables A and B give "A=1\0B=2\0\0"; the map's order supplies the case-insensitive
  // sorting Windows expects.
  for (const auto& [k, v] : merged) block += k + L"=" + v + L'\0';
  block += L'\0';

  std::vector<std::string> args(argv.begin() + 1, argv.end());
  std::wstring command_line = win::widen(tools::windows_command_line(argv[0], args));
  // Passed as the application name, so CreateProcessW does no path search and adds no ".exe":
  // argv[0] must name the file itself.
  std::wstring program = win::widen(argv[0]);

  ProcessResult result;
  // Makes the pipe ends and the NUL handle inheritable; the read ends are taken out again below,
  // since the child needs only the write ends.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  win::Handle out_r, out_w, err_r, err_w;
  if (!::CreatePipe(out_r.out(), out_w.out(), &sa, 0) || !::CreatePipe(err_r.out(), err_w.out(), &sa, 0)) std::abort();
  ::SetHandleInformation(out_r.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_r.get(), HANDLE_FLAG_INHERIT, 0);
  win::Handle in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in.get();
  si.hStdOutput = out_w.get();
  si.hStdError = err_w.get();
  PROCESS_INFORMATION pi{};
  BOOL started = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(), nullptr, &si, &pi);
  // While this process holds a write end, ReadFile would wait on after the child has exited
  // instead of failing and ending drain.
  out_w.reset();
  err_w.reset();
  if (!started) {
    result.err = "spawn failed: " + win::last_error_text();
    return result;
  }
  win::Handle process(pi.hProcess), thread(pi.hThread);
  auto drain = [](HANDLE h, std::string& sink) {
    char buf[8192];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
  };
  // Reading one stream to its end before the other could leave the child stuck on a full pipe,
  // hence the second thread; each thread writes its own string.
  std::thread err_reader([&] { drain(err_r.get(), result.err); });
  drain(out_r.get(), result.out);
  err_reader.join();
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  // Codes above INT_MAX turn negative: 0xC0000005 becomes -1073741819.
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace qv::test
#endif
