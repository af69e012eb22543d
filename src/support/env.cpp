/*
 * Reads environment variables and derives the home folder from them. The home lookup takes one
 * candidate text through the non-empty filter and then accepts it only as an absolute path.
 */
#include "support/env.hpp"

#include <cstdlib>

#include "support/fs.hpp"

#ifdef _WIN32
#include "support/win32.hpp"
#endif

namespace qv::env {

std::optional<std::string> get(const char* name) {
#ifdef _WIN32
  std::wstring wname = win::widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    // Zero means either unset or empty; the error code cleared before the call tells the two
    // apart.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n leaves out the NUL, so it is below the buffer size. Otherwise n is the size
    // needed with the NUL, and the loop tries again, even if the value grew meanwhile.
    if (n < value.size()) {
      value.resize(n);
      return win::narrow(value);
    }
    value.resize(n);
  }
#else
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
#endif
}

std::optional<std::string> non_empty(const char* name) {
  auto v = get(name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

namespace {

// The first source that is set decides; one that names a relative folder gives no home rather
// than a folder below wherever the process was started.
std::optional<std::string> home_source() {
  if (auto profile = non_empty("USERPROFILE")) return profile;
  auto drive = non_empty("HOMEDRIVE");
  auto home_path = non_empty("HOMEPATH");
  // Both halves are needed: "C:" and "\Users\x" give "C:\Users\x".
  if (drive && home_path) return *drive + *home_path;
#ifndef _WIN32
  if (auto home = non_empty("HOME")) return home;
#endif
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  auto source = home_source();
  if (!source) return std::nullopt;
  auto folder = fs::path_from_utf8(*source);
  if (!folder.is_absolute()) return std::nullopt;
  return folder;
}

}  // namespace qv::env
