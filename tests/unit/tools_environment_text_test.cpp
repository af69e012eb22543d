/*
 * Tests how a version number is picked out of one line of a program's output.
 */
#include <gtest/gtest.h>

#include "tools/backups.hpp"
#include "tools/codex_toml.hpp"
#include "tools/config_files.hpp"
#include "tools/environment.hpp"
#include "tools/install.hpp"

using namespace qv;
using namespace qv::tools;

TEST(VersionInLine, FindsTheFirstQualifyingToken) {
  struct Case {
    const char* line;
    std::optional<std::string> version;
  };
  // A token needs a dot and may have one leading v, so 12 and vv1.2 do not count. Commas and the
  // wide blank U+3000 end a token, whereas the slash in 1.2/3 spoils it.
  const Case cases[] = {
      {"v20.11.1", "20.11.1"},
      {"codex-cli 0.45.0", "0.45.0"},
      {"2.0.14 (Claude Code)", "2.0.14"},
      {"tool 1.2.3-beta+build", "1.2.3-beta+build"},
      {"version: 12", std::nullopt},
      {"1.2/3", std::nullopt},
      {"v", std::nullopt},
      {"node,v18.0.0;", "18.0.0"},
      {"\"9.8.7\"", "9.8.7"},
      {"版本\u30001.0.0", "1.0.0"},
      {"(12) 3.4", "3.4"},
      {"vv1.2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_in_line(c.line), c.version) << c.line;
}
