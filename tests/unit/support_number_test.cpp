/*
 * Checks the number helpers at their limits: conversion from double to integer, the grammar
 * accepted for decimal text, and parsing under a locale with a decimal comma. The last test
 * changes the process-wide locale and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <sys/stat.h>

#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/number.hpp"
#include "support/text.hpp"
#include "test_support.hpp"

using namespace qv;

// The fraction is cut toward zero on both sides, NaN becomes 0, and values out of range stop at
// the nearest limit; a plain cast would be undefined for NaN and out-of-range input.
TEST(Number, SaturatingFloatToInt) {
  EXPECT_EQ(num::saturating_i64(12.9), 12);
  EXPECT_EQ(num::saturating_i64(-12.9), -12);
  EXPECT_EQ(num::saturating_i64(std::nan("")), 0);
  EXPECT_EQ(num::saturating_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(num::saturating_i64(-INFINITY), std::numeric_limits<std::int64_t>::min());
}

TEST(Number, FloatTextGrammar) {
  struct Case {
    const char* in;
    std::optional<double> out;
  };
  // Digits may be missing on one side of the point but not on both, and the whole text must match,
  // so even a single blank at either end refuses it.
  const Case cases[] = {
      {"1234.5", 1234.5}, {"+1", 1.0},   {"-.5", -0.5},      {"5.", 5.0},    {"1e3", 1000.0}, {"1E-2", 0.01},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
      {"1e", std::nullopt}, {"0x10", std::nullopt}, {"¥1", std::nullopt}, {"１", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = num::parse_float_text(c.in);
    EXPECT_EQ(v.has_value(), c.out.has_value()) << c.in;
    // Dereferencing is allowed only when both sides hold a value; a mismatch has already been
    // reported above.
    if (v && c.out) {
      EXPECT_DOUBLE_EQ(*v, *c.out) << c.in;
    }
  }
  EXPECT_TRUE(std::isinf(*num::parse_float_text("-InFinity")));
  EXPECT_TRUE(std::isnan(*num::parse_float_text("NaN")));
}

TEST(Number, DecimalPointIgnoresTheProcessLocale) {
  // A GUI toolkit sets the user's locale; numbers must still read with a point.
  test::TempDir dir;
  auto made = test::run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
  // localedef also exits with 1 when it only had warnings and still wrote the locale.
  if (made.exit_code != 0 && made.exit_code != 1) GTEST_SKIP() << "cannot build a decimal-comma locale here";
  // LOCPATH must be set before setlocale, which looks up the freshly built locale there.
  test::ScopedEnv env({{"LOCPATH", dir.path().string()}});
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (set == nullptr) GTEST_SKIP() << "no decimal-comma locale";
  // strtod stops at the point and returns 1; without this proof the checks below could pass under
  // an ordinary locale.
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale really reads a comma
  EXPECT_DOUBLE_EQ(*num::parse_float_text("1.5"), 1.5);
  EXPECT_DOUBLE_EQ(json::parse("[2.25]")->items[0].as_double(), 2.25);
  std::setlocale(LC_NUMERIC, "C");
}
