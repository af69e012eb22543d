/*
 * Runs one table of environment settings through env::home_folder and compares the folder it
 * picks, as UTF-8 text, with the expected one. Each row is applied as a scoped environment before
 * the lookup, so the order of sources is tested row by row.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/env.hpp"
#include "support/fs.hpp"
#include "test_support.hpp"

using namespace qv;

namespace {

#ifdef _WIN32
// Prefixes the table's paths to make them absolute on the current platform, because a relative
// result counts as no home.
const std::string kRoot = "C:\\";
#else
const std::string kRoot = "/";
#endif

// An empty optional means the variable is not set, which is a separate case from empty text; in
// expected it means that no folder may be returned.
struct HomeCase {
  const char* why;
  std::optional<std::string> profile, drive, path, home;
  std::optional<std::string> expected;
};

}  // namespace

TEST(HomeFolder, OneRuleForEveryCaller) {
  const std::optional<std::string> unset;
  const std::string profile = kRoot + "profile", drive = kRoot + "d", home = kRoot + "h";
  const HomeCase cases[] = {
      {"the profile comes first", profile, drive, "p", home, profile},
      {"an empty profile counts as unset", "", kRoot, "dp", home, kRoot + "dp"},
      {"drive and path are joined without a separator", unset, drive, "rive", home, kRoot + "drive"},
#ifndef _WIN32
      {"HOME when the others are missing", unset, drive, unset, home, home},
#else
      {"HOME is no source on Windows", unset, drive, unset, home, unset},
#endif
      {"an empty HOME counts as unset", unset, drive, unset, "", unset},
      {"nothing set", unset, unset, unset, unset, unset},
      {"a relative profile gives no home, not the next source", "rel", drive, "p", home, unset},
      {"a relative drive and path give no home", unset, "d", "p", home, unset},
#ifndef _WIN32
      {"a relative HOME gives no home", unset, unset, unset, "relative/dir", unset},
#endif
  };
  for (const auto& c : cases) {
    // Built inside the loop so that one row's variables are gone before the next row is applied.
    test::ScopedEnv env({{"USERPROFILE", c.profile}, {"HOMEDRIVE", c.drive}, {"HOMEPATH", c.path}, {"HOME", c.home}});
    auto folder = env::home_folder();
    if (!c.expected) {
      EXPECT_FALSE(folder.has_value()) << c.why;
      continue;
    }
    ASSERT_TRUE(folder.has_value()) << c.why;
    EXPECT_EQ(fs::path_to_utf8(*folder), *c.expected) << c.why;
  }
}
