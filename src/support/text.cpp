/*
 * Handles UTF-8 text without relying on the locale: validation, repair, trimming, cutting, line
 * splitting and lowercasing. utf8_sequence_length decides what counts as well formed, and decode
 * builds on it to give the character loops a code point and a step. Malformed bytes never stop
 * those loops, because decode reports them as one-byte replacement characters. Functions that
 * return a string_view return a part of their argument, so the argument's storage must outlive the
 * result.
 */
#include "support/text.hpp"

#include <algorithm>
#include <cstdint>

namespace qv::text {
namespace {

// Decodes the character at s[i] (valid UTF-8 assumed), returning its length.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = utf8_sequence_length(s.substr(i));
  // A step of 1 keeps callers moving past a bad byte. A genuine U+FFFD comes back with length 3,
  // so the length tells the two apart.
  if (len == 0) {
    out = 0xFFFD;
    return 1;
  }
  char32_t c = (len == 2) ? (b0 & 0x1F) : (len == 3) ? (b0 & 0x0F) : (b0 & 0x07);
  // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  out = c;
  return len;
}

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the well-formed sequence at the start of s, or 0 when s is empty, truncated or
// malformed. Bytes after that sequence are not looked at.
std::size_t utf8_sequence_length(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  // Reads 0 past the end, which is no continuation byte, so a truncated sequence fails the same
  // tests as a malformed one.
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return is_cont(at(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned char b1 = at(1);
    // The second byte has a narrower range after four lead bytes: E0 and F0 would otherwise admit
    // overlong forms, ED the surrogates, and F4 values above U+10FFFF.
    if (b0 == 0xE0 && (b1 < 0xA0 || b1 > 0xBF)) return 0;
    if (b0 == 0xED && (b1 < 0x80 || b1 > 0x9F)) return 0;
    if (!is_cont(b1) || !is_cont(at(2))) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char b1 = at(1);
    if (b0 == 0xF0 && (b1 < 0x90 || b1 > 0xBF)) return 0;
    if (b0 == 0xF4 && (b1 < 0x80 || b1 > 0x8F)) return 0;
    if (!is_cont(b1) || !is_cont(at(2)) || !is_cont(at(3))) return 0;
    return 4;
  }
  return 0;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_sequence_length(s.substr(i));
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_sequence_length(s.substr(i));
    if (len > 0) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // Skip the maximal prefix of a well-formed sequence, then one replacement character.
    auto b0 = static_cast<unsigned char>(s[i]);
    // At least one byte is consumed, so the loop ends. For E2 82 41 the skip grows to 2: one
    // replacement character is written and the 41 is read again as "A".
    std::size_t skip = 1;
    std::size_t want = (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                       : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 1;
    while (skip < want && i + skip < s.size()) {
      auto b = static_cast<unsigned char>(s[i + skip]);
      bool ok = is_cont(b);
      // These ranges must match those in utf8_sequence_length. E0 80 therefore gives two
      // replacement characters, since 80 cannot follow E0.
      if (skip == 1) {
        if (b0 == 0xE0) ok = b >= 0xA0 && b <= 0xBF;
        if (b0 == 0xED) ok = b >= 0x80 && b <= 0x9F;
        if (b0 == 0xF0) ok = b >= 0x90 && b <= 0xBF;
        if (b0 == 0xF4) ok = b >= 0x80 && b <= 0x8F;
      }
      if (!ok) break;
      ++skip;
    }
    out.append("\xEF\xBF\xBD");
    i += skip;
  }
  return out;
}

// Expects a Unicode scalar value: surrogates and values above U+10FFFF are not checked for and
// would yield invalid UTF-8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    std::size_t len = decode(s, begin, c);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = s.size();
  // Walks backwards by stepping over continuation bytes to the lead byte, so that U+3000 (E3 80
  // 80) is recognised and dropped whole. Stopping at begin keeps the two scans from crossing.
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_cont(static_cast<unsigned char>(s[start]))) --start;
    char32_t c;
    decode(s, start, c);
    if (!is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string trimmed(std::string_view s) { return std::string(trim(s)); }

bool is_blank(std::string_view s) { return trim(s).empty(); }

// A newline ends a line rather than separating two: "a\r\nb\n" gives "a" and "b", "\n" gives one
// empty line, and empty text gives none. A last line without a newline is kept as it is, including
// a trailing carriage return.
std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < s.size()) {
    auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(s.substr(start));
      break;
    }
    std::string_view line = s.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = nl + 1;
  }
  return lines;
}

// Counts code points, not bytes or visible glyphs; a malformed byte counts as one.
std::string_view take_chars(std::string_view s, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < s.size(); ++n) {
    char32_t c;
    i += decode(s, i, c);
  }
  return s.substr(0, i);
}

std::string_view cut_bytes(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte dropped. While it is a continuation byte the cut would split a
  // character, so the cut moves back: C3 A9 limited to 1 byte gives an empty view.
  std::size_t end = max_bytes;
  while (end > 0 && is_cont(static_cast<unsigned char>(s[end]))) --end;
  return s.substr(0, end);
}

namespace {

// Code points from first to last, inclusive, taken every step places, whose lowercase form lies
// delta away. With step 2 only every other code point is mapped.
struct LowerRun {
  std::uint32_t first, last;
  std::uint8_t step;
  std::int32_t delta;
};

constexpr LowerRun kLowerRuns[] = {
#include "support/lower_table.inc"
};

char32_t lower_char(char32_t c) {
  // Finds the last run starting at or below c, so the table must be sorted by first. Characters
  // before, between or off the step of the runs are returned unchanged.
  auto it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                             [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == std::begin(kLowerRuns)) return c;
  const LowerRun& r = *(it - 1);
  if (c > r.last || (c - r.first) % r.step != 0) return c;
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + r.delta);
}

// Close enough for the sigma rule: ASCII letters and every character beyond ASCII.
bool is_letter_like(char32_t c) { return c >= 0x80 ? c != 0xFFFD : ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

}  // namespace

// Lowercases character by character. The output can differ in byte length from the input, so
// offsets into one do not carry over to the other.
std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t c;
    std::size_t len = decode(s, i, c);
    if (c == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += s[i];  // not UTF-8: kept as it is
    } else if (c == 0x130) {
      out += "i\xCC\x87";  // i and a combining dot above
    } else if (c == 0x3A3) {
      // Capital sigma: the final form unless a letter follows.
      char32_t next = 0;
      // next stays 0 at the end of the text, which selects the final form; so does a malformed
      // byte, decoded as U+FFFD.
      if (i + len < s.size()) decode(s, i + len, next);
      append_utf8(out, next != 0 && is_letter_like(next) ? U'\u03C3' : U'\u03C2');
    } else {
      append_utf8(out, lower_char(c));
    }
    i += len;
  }
  return out;
}

namespace {
// Bytes from 0x80 up pass through untouched, so multi-byte characters survive the ASCII functions
// below.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string to_lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace qv::text
