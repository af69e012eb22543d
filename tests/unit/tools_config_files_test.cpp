/*
 * Checks that JSON settings are rendered in one fixed form whatever order the input had.
 */
#include <gtest/gtest.h>

#include "tools/backups.hpp"
#include "tools/codex_toml.hpp"
#include "tools/config_files.hpp"
#include "tools/environment.hpp"
#include "tools/install.hpp"

using namespace qv;
using namespace qv::tools;

TEST(JsonConfig, SortedTwoSpaceIndentAndOneFinalLineFeed) {
  auto value = json::parse_json(R"({"b": 1, "a": {}, "c": [], "d": ["中", 1.5], "A": null})").value();
  // Keys sort by byte, so A precedes a; empty containers stay on one line.
  EXPECT_EQ(render_json_config(value),
            "{\n  \"A\": null,\n  \"a\": {},\n  \"b\": 1,\n  \"c\": [],\n  \"d\": [\n    \"中\",\n    1.5\n  ]\n}\n");
}
