/*
 * Covers text, number and file helpers in one program. The text and number tests compare fixed
 * inputs with exact results, while the file tests work in a temporary folder and inspect mode,
 * content and leftovers through POSIX calls. Two tests alter shared state, the folder's
 * permissions and the process locale, and so depend on the order of their steps.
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

// Trimming covers Unicode blanks such as U+3000 and U+00A0 at both ends but leaves inner ones
// alone, as in "a b".
TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(text::trim("\u3000 \t名字\u00A0\r\n"), "名字");
  EXPECT_EQ(text::trim("\u2003a b\u2029"), "a b");
  EXPECT_EQ(text::trim("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  EXPECT_EQ(text::trim(" \u3000 "), "");
  EXPECT_TRUE(text::is_blank("\u3000"));
}

TEST(Text, Utf8ValidationLossyAndCutting) {
  EXPECT_TRUE(text::is_valid_utf8("中文 ok"));
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));      // overlong
  // The literal is split because "\xFFb" would be read as one longer hex escape. The stray byte
  // and the unfinished three-byte sequence at the end become one U+FFFD each.
  EXPECT_EQ(text::lossy_utf8("a\xFF" "b\xE4\xB8"), "a\uFFFDb\uFFFD");
  // Each of these characters takes three bytes, so a limit of 4 falls inside the second one and
  // the cut moves back to 3.
  EXPECT_EQ(text::cut_bytes("中文", 4), "中");
  // Counts characters, not bytes: two Chinese characters and one letter make three.
  EXPECT_EQ(text::take_chars("中文abc", 3), "中文a");
  EXPECT_EQ(text::count_chars("中文abc"), 5u);
}

TEST(Text, UnicodeLowerCase) {
  // Letters outside ASCII are lowered too, while text without case, as in the next check, comes
  // back unchanged.
  EXPECT_EQ(text::to_lower("ÄBC Ω"), "äbc ω");
  EXPECT_EQ(text::to_lower("计费"), "计费");
}

TEST(Number, SaturatingFloatToInt) {
  EXPECT_EQ(num::saturating_i64(12.9), 12);
  EXPECT_EQ(num::saturating_i64(-12.9), -12);
  EXPECT_EQ(num::saturating_i64(std::nan("")), 0);
  EXPECT_EQ(num::saturating_i64(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(num::saturating_i64(-INFINITY), std::numeric_limits<std::int64_t>::min());
  // Adding 1 to the maximum would overflow, which is undefined for signed integers; the helper
  // stays at the maximum.
  EXPECT_EQ(num::saturating_add(INT64_MAX, 1), INT64_MAX);
}

TEST(Number, FloatTextGrammar) {
  struct Case {
    const char* in;
    std::optional<double> out;
  };
  const Case cases[] = {
      {"1234.5", 1234.5}, {"+1", 1.0},   {"-.5", -0.5},      {"5.", 5.0},    {"1e3", 1000.0}, {"1E-2", 0.01},
      {" 1", std::nullopt}, {"1 ", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt},
      {"1e", std::nullopt}, {"0x10", std::nullopt}, {"¥1", std::nullopt}, {"１", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = num::parse_float_text(c.in);
    EXPECT_EQ(v.has_value(), c.out.has_value()) << c.in;
    if (v && c.out) EXPECT_DOUBLE_EQ(*v, *c.out) << c.in;
  }
  EXPECT_TRUE(std::isinf(*num::parse_float_text("-InFinity")));
  EXPECT_TRUE(std::isnan(*num::parse_float_text("NaN")));
}

// The mode is set to 0640 between the writes, differing from the 0600 given at creation. Finding
// 0640 after the second write shows that a replacement takes over the mode the file has at that
// moment.
TEST(Fs, AtomicWriteReplacesWholeAndKeepsMode) {
  test::TempDir dir;
  auto p = dir / "f.json";
  ASSERT_TRUE(fs::write_file_atomic(p, "one", {.new_file_mode = 0600}).ok());
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The mask drops the file-type bits that stat returns in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(fs::write_file_atomic(p, "two").ok());
  EXPECT_EQ(test::read_text(p), "two");
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

TEST(Fs, FailedWriteLeavesOldFile) {
  // Root could still write at mode 0500, so the expected failure would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempDir dir;
  auto p = dir / "f.json";
  ASSERT_TRUE(fs::write_file_atomic(p, "old").ok());
  ::chmod(dir.path().c_str(), 0500);
  // The status is stored and examined only after the folder is writable again, because entries
  // cannot be removed from it at mode 0500.
  auto st = fs::write_file_atomic(p, "new");
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.error().find("os error"), std::string::npos);
  EXPECT_EQ(test::read_text(p), "old");
}

TEST(Fs, FailedWriteIntoMissingFolderReportsOsError) {
  test::TempDir dir;
  auto st = fs::write_file_atomic(dir / "missing/f.json", "x");
  ASSERT_FALSE(st.ok());
  // Error 2 is ENOENT: the writer does not create the missing parent folder.
  EXPECT_NE(st.error().find("(os error 2)"), std::string::npos);
}

TEST(Number, DecimalPointIgnoresTheProcessLocale) {
  // A GUI toolkit sets the user's locale; numbers must still read with a point.
  test::TempDir dir;
  auto made = test::run_process({"localedef", "-i", "de_DE", "-f", "UTF-8", (dir / "de_DE.UTF-8").string()});
  if (made.exit_code != 0 && made.exit_code != 1) GTEST_SKIP() << "cannot build a decimal-comma locale here";
  test::ScopedEnv env({{"LOCPATH", dir.path().string()}});
  const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (set == nullptr) GTEST_SKIP() << "no decimal-comma locale";
  // Reading stops at the point under a decimal comma, giving 1. This guards against a test that
  // passes without the locale being active.
  ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale really reads a comma
  EXPECT_DOUBLE_EQ(*num::parse_float_text("1.5"), 1.5);
  EXPECT_DOUBLE_EQ(json::parse("[2.25]")->items[0].as_double(), 2.25);
  // The locale belongs to the whole process, so later tests would otherwise inherit the decimal
  // comma.
  std::setlocale(LC_NUMERIC, "C");
}
