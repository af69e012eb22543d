/*
 * Tests the npm command line that installs a tool: it is built only when the package and both
 * mirror addresses pass their checks, and is an error otherwise.
 */
#include <gtest/gtest.h>

#include "tools/backups.hpp"
#include "tools/codex_toml.hpp"
#include "tools/config_files.hpp"
#include "tools/environment.hpp"
#include "tools/install.hpp"

using namespace qv;
using namespace qv::tools;

TEST(NpmInstallLine, AlwaysCarriesBothSafeMirrors) {
  EXPECT_EQ(npm_install_line("@openai/codex@latest", "", "https://nodejs.example/dist").error(),
            "npm 镜像地址不是有效的 https 地址，已停止安装。");
  EXPECT_EQ(npm_install_line("@openai/codex@latest", "https://registry.example.com/", "").error(),
            "Node.js 镜像地址不是有效的 https 地址，已停止安装。");
  EXPECT_EQ(npm_install_line("@openai/codex@latest", "https://registry.example.com/", "https://nodejs.example/dist")
                .value(),
            "npm i -g @openai/codex@latest --registry=https://registry.example.com/ "
            "--disturl=https://nodejs.example/dist");
  // Each address is tried in both positions, because both end up in a command line where &, ;, $,
  // %, quotes, | and ^ can have a meaning of their own.
  for (const char* bad : {"http://registry.example.com", "https://", "https://a b", "https://x.com/&calc",
                          "https://x.com/;rm", "https://x.com/$(id)", "https://x.com/%PATH%", "https://x.com/\"",
                          "https://x.com/|y", "https://x.com/^", "https://-x", "ftp://x"}) {
    EXPECT_FALSE(is_safe_mirror_url(bad)) << bad;
    EXPECT_FALSE(npm_install_line("@openai/codex@latest", bad, "https://nodejs.example/dist").ok()) << bad;
    EXPECT_FALSE(npm_install_line("@openai/codex@latest", "https://registry.example.com/", bad).ok()) << bad;
  }
  // Both mirrors are valid here, so the refusal has to come from the package name.
  EXPECT_FALSE(
      npm_install_line("@openai/codex@latest && calc", "https://registry.example.com/", "https://nodejs.example/dist")
          .ok());
}
