#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // build metadata, ignored for precedence
};

// Strict: no leading "v", no leading zeros in numeric parts, identifiers of [0-9A-Za-z-].
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: build metadata is ignored, so 1.0.0+a and 1.0.0+b compare equal.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace qv::updater
