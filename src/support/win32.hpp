#pragma once
// Windows only: UTF-8 ⇄ UTF-16 for the wide API, the system's error texts, and handle
// ownership. Every text that crosses into Windows goes through widen/narrow: the narrow API
// and the C runtime use the ANSI code page, which breaks a profile folder named in Chinese.
#ifdef _WIN32
#include <winsock2.h>  // before windows.h, which would bring the old winsock.h
#include <windows.h>

#include <string>
#include <string_view>

namespace qv::win {

// Invalid UTF-8 (and unpaired UTF-16 surrogates) become U+FFFD.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "Access is denied. (os error 5)": the system's message for a Win32 error code.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (*this) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace qv::win
#endif
