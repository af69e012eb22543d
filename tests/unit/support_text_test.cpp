/*
 * Fixes how the text helpers treat Unicode: trimming, UTF-8 checks and repair, cutting by bytes or
 * characters, line splitting and lower-casing. Every test is a direct call compared with an exact
 * result.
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
  EXPECT_EQ(text::lossy_utf8("a\xFF" "b\xE4\xB8"), "a\uFFFDb\uFFFD");
  // Four bytes would end inside the second three-byte character, so only the first is kept.
  EXPECT_EQ(text::cut_bytes("中文", 4), "中");
  EXPECT_EQ(text::take_chars("中文abc", 3), "中文a");
}

TEST(Text, SplitLines) {
  EXPECT_EQ(text::split_lines(""), std::vector<std::string>{});
  // A final line break ends the last line and does not open an empty one.
  EXPECT_EQ(text::split_lines("a\r\nb\n"), (std::vector<std::string>{"a", "b"}));
  // An empty line in the middle is kept, and a carriage return without a following newline stays
  // in the text.
  EXPECT_EQ(text::split_lines("a\n\nb\rc"), (std::vector<std::string>{"a", "", "b\rc"}));
}

TEST(Text, UnicodeLowerCase) {
  EXPECT_EQ(text::to_lower("ÄBC Ω"), "äbc ω");
  EXPECT_EQ(text::to_lower("计费"), "计费");
}
