/*
 * Tests parsing and ordering of semantic versions, the rules that decide whether an offered
 * version counts as newer. The ordering test compares parsed versions in both directions, and the
 * parsing test holds the strict limits on what is accepted.
 */
#include <gtest/gtest.h>

#include "semver_text.hpp"
#include "updater/semver.hpp"

using namespace qv;
using namespace qv::updater;
using qv::test::v;

// Numeric pre-release parts compare as numbers, so beta.2 comes before beta.11. The pair of
// 23-digit parts does not fit in 64 bits and must still be ordered correctly.
TEST(UpdaterSemVer, PrecedenceFollowsSemanticVersioning) {
  // Each pair: lower, higher.
  const std::pair<const char*, const char*> ordered[] = {
      {"0.1.0", "0.2.0"},
      {"0.1.0", "0.1.1"},
      {"0.9.0", "0.10.0"},
      {"0.1.0", "1.0.0"},
      {"1.0.0-alpha", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-alpha.beta", "1.0.0-beta"},
      {"1.0.0-beta", "1.0.0-beta.2"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-9", "1.0.0-10"},
      {"1.0.0-99999999999999999999998", "1.0.0-99999999999999999999999"},
      {"0.1.0", "0.2.0-beta.1"},
      {"0.1.0-rc.1", "0.1.0"},
  };
  for (const auto& [lo, hi] : ordered) {
    EXPECT_TRUE(compare(v(lo), v(hi)) < 0) << lo << " < " << hi;
    // The reverse check catches a comparison that answers "less" for both orders.
    EXPECT_TRUE(compare(v(hi), v(lo)) > 0) << hi << " > " << lo;
  }
  EXPECT_TRUE(compare(v("1.0.0+build.1"), v("1.0.0+build.2")) == 0);
  EXPECT_TRUE(compare(v("1.0.0-rc.1+x"), v("1.0.0-rc.1")) == 0);
}

TEST(UpdaterSemVer, RefusesMalformedVersions) {
  // Leading zeros are refused in the three main numbers and in numeric pre-release parts. The last
  // entry is too large for 64 bits, a limit that applies to the main numbers only.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01",
                          "1.0.0-a..b", "1.0.0+", "1.0.0-a_b", " 1.0.0", "1.0.0 ", "1.-1.0",
                          "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << '"' << bad << '"';
  }
  // Build metadata may have leading zeros, as in 007, and a hyphen inside a pre-release part does
  // not split it.
  auto ok = parse_semver("1.2.3-rc.1.x-y+build.007");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->major, 1u);
  EXPECT_EQ(ok->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(ok->build, "build.007");
}
