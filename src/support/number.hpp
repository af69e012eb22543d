#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace qv::num {

// Float to integer: truncate toward zero, clamp to the int64 range, NaN gives 0.
std::int64_t saturating_i64(double v);

// Decimal floating-point text: optional sign, then digits with an optional point and fraction
// (a digit on at least one side) and an optional exponent, or inf / infinity / nan in any
// letter case. Nothing else: no blanks, no empty text. Gives the nearest double.
std::optional<double> parse_float_text(std::string_view s);

// strtod in the C locale, whatever locale the process runs in (a GUI toolkit may set the
// user's, where the decimal point can be a comma).
double strtod_c(const char* s, char** end = nullptr);

}  // namespace qv::num
