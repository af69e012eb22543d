// Windows stand-in for the programs that the tool commands start (built once per name:
// where.exe, setx.exe, npm.exe, ...), doing what its POSIX twin in tests/fakes does by default.
// Each call appends "name [arg] [arg]" to %QV_FAKE_LOG% in one write, so programs of one
// pipeline do not mix their lines. The arguments are read from the wide command line by the
// standard rules, so the log shows exactly what the runner passed.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = ::GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

void write(DWORD which, const std::string& text) {
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

void log_call(const std::string& line) {
  std::wstring path = env(L"QV_FAKE_LOG");
  if (path.empty()) return;
  HANDLE f = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD n = 0;
  ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ::CloseHandle(f);
}

// `where NAME...`: the matches over PATH and PATHEXT, one per line, as the real one prints them.
int where(const std::vector<std::wstring>& names) {
  std::wstring path = env(L"PATH");
  std::wstring pathext = env(L"PATHEXT");
  if (pathext.empty()) pathext = L".COM;.EXE;.BAT;.CMD";
  auto split = [](const std::wstring& s) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    while (start <= s.size()) {
      auto end = s.find(L';', start);
      if (end == std::wstring::npos) end = s.size();
      if (end > start) out.push_back(s.substr(start, end - start));
      start = end + 1;
    }
    return out;
  };
  int status = 0;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& dir : split(path)) {
      std::vector<std::wstring> candidates{dir + L"\\" + name};
      for (const auto& ext : split(pathext)) candidates.push_back(dir + L"\\" + name + ext);
      for (const auto& c : candidates) {
        WIN32_FIND_DATAW data;
        HANDLE h = ::FindFirstFileW(c.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) continue;
        ::FindClose(h);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The name as the folder spells it, as the real one prints it.
        write(STD_OUTPUT_HANDLE, narrow(dir + L"\\" + data.cFileName) + "\r\n");
        found = true;
      }
    }
    if (!found) status = 1;
  }
  if (status != 0) write(STD_ERROR_HANDLE, "INFO: Could not find files for the given pattern(s).\r\n");
  return status;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name(self, n);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) name.resize(name.size() - 4);
  for (auto& c : name) c = towlower(c);

  std::vector<std::wstring> args(argv + 1, argv + argc);
  std::string line = narrow(name);
  for (const auto& a : args) line += " [" + narrow(a) + "]";
  log_call(line);

  if (name == L"where") return where(args);
  if (name == L"setx") {
    write(STD_OUTPUT_HANDLE, "SUCCESS: Specified value was saved.\r\n");
    return 0;
  }
  if (name == L"findstr") return 1;
  if (name == L"taskkill") {
    write(STD_ERROR_HANDLE, "ERROR: The process not found.\r\n");
    return 128;
  }
  if (name == L"tasklist") {
    write(STD_OUTPUT_HANDLE, "INFO: No tasks are running which match the specified criteria.\r\n");
    return 0;
  }
  // A test's own exit code and output: %QV_FAKE_EXIT%, %QV_FAKE_OUT%.
  std::wstring out = env(L"QV_FAKE_OUT");
  if (!out.empty()) write(STD_OUTPUT_HANDLE, narrow(out));
  std::wstring code = env(L"QV_FAKE_EXIT");
  return code.empty() ? 0 : _wtoi(code.c_str());
}
