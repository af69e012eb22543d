/*
 * Converts decimal text to doubles and doubles to 64-bit integers, with results that do not depend
 * on the process locale. Text is first matched against a strict grammar, and only a literal that
 * passes goes on to the C-locale strtod, which does the rounding. The integer conversion stands
 * apart and uses neither.
 */
#include "support/number.hpp"

#include <charconv>
#include <clocale>
#include <locale.h>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/text.hpp"

namespace qv::num {

std::int64_t saturating_i64(double v) {
  // NaN compares false with both bounds below, so without this test it would reach the cast, which
  // is undefined for it.
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; anything at or above it saturates.
  if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);  // truncates toward zero
}

std::optional<double> parse_float_text(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  std::string lower = text::to_lower_ascii(body);
  if (lower == "inf" || lower == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  // The sign is dropped here: "-nan" gives the same NaN as "nan".
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();

  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  auto is_digit = [&](std::size_t k) { return k < body.size() && body[k] >= '0' && body[k] <= '9'; };
  while (is_digit(i)) {
    ++i;
    ++int_digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (is_digit(i)) {
      ++i;
      ++frac_digits;
    }
  }
  // "5." and ".5" pass; "." and "e5" stop here.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!is_digit(i)) return std::nullopt;
    while (is_digit(i)) ++i;
  }
  // Refuses leftovers such as the "x10" of "0x10", which strtod alone would read as hexadecimal.
  if (i != body.size()) return std::nullopt;
  // The grammar is checked; strtod (C locale, no blanks possible now) does the rounding.
  std::string literal(body);
  double v = strtod_c(literal.c_str());
  return negative ? -v : v;
}

double strtod_c(const char* s, char** end) {
#ifdef _WIN32
  // mingw-w64's own strtod: correctly rounded, and it reads "." whatever the locale.
  return __mingw_strtod(s, end);
#else
  // Created once, on the first call, and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(s, end, c_locale);
#endif
}

}  // namespace qv::num
