// Stand-in for every program that the tool commands start (where, setx, npm, tasklist, ...),
// built once and placed under each tool's name: it takes its name from the name it was started
// under, without a ".exe" (any case), so a test sees the same name on both platforms.
//
// Each call appends "name [arg] [arg]" to $QV_FAKE_LOG in one write, so programs of one
// pipeline do not mix their lines, and its command line to $QV_FAKE_COMMAND_LINES (Windows:
// the text the process was given, read back by the standard rules for the log; POSIX: the
// arguments joined by blanks).
//
// What a call does comes from the script $QV_FAKE_SCRIPTS/NAME when there is one: cases, one
// directive a line; the first case that holds decides, and a call that no case takes does the
// program's default (below, in `by_default`).
//   when [WORD...]   a case for calls whose arguments begin with these words
//   when-file NAME   a case for calls made while the file NAME exists beside the script
//   out TEXT         write TEXT to standard output
//   err TEXT         write TEXT to standard error
//   touch NAME       create the file NAME beside the script
//   sleep MS         wait MS milliseconds
//   place PATH       put this fake program at PATH too (a link on POSIX, a copy on Windows)
//   exit N           end with exit code N (0 when the case gives none)
// Directives before the first `when` form a case for every call. TEXT is the rest of the line
// after one blank. In TEXT and WORDs, \\ \n \r \t \s (blank), \e (escape) and \xHH stand for
// their bytes. tests/support/fake_programs.hpp writes these scripts.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#ifdef _WIN32
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

std::string env(const char* name) {
  static wchar_t buf[32768];
  DWORD n = ::GetEnvironmentVariableW(widen(name).c_str(), buf, 32768);
  return n > 0 && n < 32768 ? narrow(std::wstring(buf, n)) : std::string();
}

void write_to(int stream, const std::string& text) {
  DWORD n = 0;
  ::WriteFile(::GetStdHandle(stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), text.data(),
              static_cast<DWORD>(text.size()), &n, nullptr);
}

void append(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  HANDLE f = ::CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD n = 0;
  ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  ::CloseHandle(f);
}

bool exists(const std::string& path) { return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string read_file(const std::string& path) {
  HANDLE f = ::CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::string out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  ::CloseHandle(f);
  return out;
}

void place_self(const std::string& path) {
  wchar_t module[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  ::CopyFileW(std::wstring(module, n).c_str(), widen(path).c_str(), TRUE);
}

constexpr char kPathListSeparator = ';';
#else
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void write_to(int stream, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(stream, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void append(const std::string& path, const std::string& text) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void place_self(const std::string& path) {
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  [[maybe_unused]] int rc = ::symlink(self, path.c_str());
}

constexpr char kPathListSeparator = ':';
#endif

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto end = s.find(sep, start);
    if (end == std::string::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool ends_with_exe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (auto& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".exe";
}

// `where NAME...`: every match over PATH (Windows: and PATHEXT), one per line, as the real one
// prints them; exit 1 and a note on standard error when a name has none.
int where(const std::vector<std::string>& names) {
  const auto dirs = split(env("PATH"), kPathListSeparator);
#ifdef _WIN32
  std::string pathext = env("PATHEXT");
  if (pathext.empty()) pathext = ".COM;.EXE;.BAT;.CMD";
  std::vector<std::string> extensions{""};
  for (const auto& e : split(pathext, ';')) extensions.push_back(e);
#endif
  int status = 0;
  for (const auto& name : names) {
    bool found = false;
    for (const auto& dir : dirs) {
#ifdef _WIN32
      for (const auto& ext : extensions) {
        WIN32_FIND_DATAW data;
        HANDLE h = ::FindFirstFileW(widen(dir + "\\" + name + ext).c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) continue;
        ::FindClose(h);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        // The name as the folder spells it, as the real one prints it.
        write_to(1, dir + "\\" + narrow(data.cFileName) + "\r\n");
        found = true;
      }
#else
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        write_to(1, candidate + "\r\n");
        found = true;
      }
#endif
    }
    if (!found) status = 1;
  }
  if (status != 0) write_to(2, "INFO: Could not find files for the given pattern(s).\r\n");
  return status;
}

// What a program does when no case of its script takes the call.
int by_default(const std::string& name, const std::vector<std::string>& args) {
  if (name == "where") return where(args);
  if (name == "setx") {
    write_to(1, "SUCCESS: Specified value was saved.\r\n");
    return 0;
  }
  if (name == "findstr") return 1;  // no match
  if (name == "taskkill") {
    write_to(2, "ERROR: The process not found.\r\n");
    return 128;
  }
  if (name == "tasklist") {
    write_to(1, "INFO: No tasks are running which match the specified criteria.\r\n");
    return 0;
  }
  return 0;
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 's': out += ' '; break;
      case 'e': out += '\x1b'; break;
      case 'x':
        if (i + 2 < s.size()) {
          out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        }
        break;
      default: out += c;
    }
  }
  return out;
}

struct Case {
  std::vector<std::string> conditions;  // "when ..." and "when-file ..." lines
  std::vector<std::string> actions;
};

std::vector<Case> read_script(const std::string& path) {
  std::vector<Case> cases;
  std::istringstream in(read_file(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    bool condition = line == "when" || line.starts_with("when ") || line.starts_with("when-file ");
    if (cases.empty() || (condition && !cases.back().actions.empty())) cases.emplace_back();
    (condition ? cases.back().conditions : cases.back().actions).push_back(line);
  }
  return cases;
}

// The directive's words after its name (each unescaped), and its text (the rest after one blank).
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  in >> w;  // the directive
  while (in >> w) words.push_back(unescape(w));
  return words;
}

std::string text_of(const std::string& line) {
  auto blank = line.find(' ');
  return blank == std::string::npos ? std::string() : unescape(line.substr(blank + 1));
}

bool holds(const std::string& condition, const std::vector<std::string>& args, const std::string& folder) {
  auto words = words_of(condition);
  if (condition.starts_with("when-file ")) return !words.empty() && exists(folder + "/" + words[0]);
  if (words.size() > args.size()) return false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] != args[i]) return false;
  }
  return true;
}

std::optional<int> run_script(const std::string& folder, const std::string& name, const std::vector<std::string>& args) {
  if (folder.empty()) return std::nullopt;
  for (const auto& c : read_script(folder + "/" + name)) {
    bool all = true;
    for (const auto& cond : c.conditions) all = all && holds(cond, args, folder);
    if (!all) continue;
    int code = 0;
    for (const auto& a : c.actions) {
      if (a.starts_with("out ")) {
        write_to(1, text_of(a));
      } else if (a.starts_with("err ")) {
        write_to(2, text_of(a));
      } else if (a.starts_with("touch ")) {
        append(folder + "/" + text_of(a), "");
      } else if (a.starts_with("sleep ")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(text_of(a).c_str())));
      } else if (a.starts_with("place ")) {
        place_self(text_of(a));
      } else if (a.starts_with("exit ")) {
        code = std::atoi(text_of(a).c_str());
      }
    }
    return code;
  }
  return std::nullopt;
}

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  std::string self;
  std::vector<std::string> args;
  std::string command_line;
#ifdef _WIN32
  int count = 0;
  wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  wchar_t module[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  self = narrow(std::wstring(module, n));
  for (int i = 1; i < count; ++i) args.push_back(narrow(wargv[i]));
  command_line = narrow(::GetCommandLineW());
#else
  self = argv[0];
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  for (int i = 0; i < argc; ++i) command_line += (i ? " " : "") + std::string(argv[i]);
#endif
  std::string name = self.substr(self.find_last_of("\\/") + 1);
  if (ends_with_exe(name)) name.resize(name.size() - 4);

  std::string line = name;
  for (const auto& a : args) line += " [" + a + "]";
  append(env("QV_FAKE_LOG"), line + "\n");
  append(env("QV_FAKE_COMMAND_LINES"), command_line + "\n");

  if (auto code = run_script(env("QV_FAKE_SCRIPTS"), name, args)) return *code;
  return by_default(name, args);
}
