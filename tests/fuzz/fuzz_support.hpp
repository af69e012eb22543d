#pragma once
// Small helpers shared by the fuzz drivers. A broken property aborts, which libFuzzer reports
// as a crash together with the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Splits the input at the first NUL byte: two independent texts from one input.
inline std::pair<std::string_view, std::string_view> split_two(std::string_view text) {
  auto nul = text.find('\0');
  if (nul == std::string_view::npos) return {text, {}};
  return {text.substr(0, nul), text.substr(nul + 1)};
}

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) fail(what);
}

}  // namespace qv::fuzz
