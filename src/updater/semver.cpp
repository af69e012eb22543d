/*
 * Turns version text into numbers and identifiers and ranks two such versions. parse_semver takes
 * the text apart from its end, first the build metadata, then the pre-release, then the three core
 * numbers, and gives nothing if a part is malformed. compare relies on what parsing has refused,
 * such as leading zeros in numeric identifiers.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace qv::updater {

namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Takes "0" but not "01". A value that does not fit 64 bits, such as 18446744073709551616, makes
// from_chars report an error and is refused, not wrapped.
std::optional<std::uint64_t> numeric_part(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Empty pieces are kept, so "1..2" gives "1", "" and "2", and empty text gives one empty piece;
// the callers' checks refuse them. The pieces point into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// numeric_rule is set for pre-release identifiers only: "-rc.01" is refused, while "+001" passes
// as build metadata.
bool valid_identifiers(const std::vector<std::string_view>& ids, bool numeric_rule) {
  for (auto id : ids) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The build part must come off first because it may hold a dash: "1.0.0+a-b" has no pre-release.
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    if (!valid_identifiers(split_dots(build), false)) return std::nullopt;
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    auto ids = split_dots(text.substr(dash + 1));
    if (!valid_identifiers(ids, true)) return std::nullopt;
    for (auto id : ids) v.pre.emplace_back(id);
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  auto major = numeric_part(core[0]);
  auto minor = numeric_part(core[1]);
  auto patch = numeric_part(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above every pre-release of the same core version.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& x = a.pre[i];
    const std::string& y = b.pre[i];
    // Digits stay text because pre-release numbers have no 64-bit limit here. Of "9" and "10" the
    // shorter is less; at equal length, text order is numeric order.
    bool xn = all_digits(x);
    bool yn = all_digits(y);
    if (xn && yn) {
      // Numeric identifiers have no leading zeros, so length orders them first.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A number ranks below a word: "rc.1" comes before "rc.beta".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: "rc" comes before "rc.1".
  // Two empty lists are equal.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace qv::updater
