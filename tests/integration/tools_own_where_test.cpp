// Detection on a machine without a `where` program: the runner answers `where NAME` itself.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "tools/process_runner.hpp"
#include "tools/programs.hpp"
#include "tools_fixture.hpp"

// POSIX only: Windows always has `where`, and its runner never answers for it.
#ifndef _WIN32
using namespace qv;
namespace stdfs = std::filesystem;

namespace {

void make_file(const stdfs::path& p, stdfs::perms mode) {
  stdfs::create_directories(p.parent_path());
  test::write_text(p, "#!/bin/sh\nexit 0\n");
  stdfs::permissions(p, mode);
}

constexpr auto kExec = stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec;
constexpr auto kPlain = stdfs::perms::owner_read | stdfs::perms::owner_write;

}  // namespace

TEST(OwnWhere, ListsEveryExecutableMatchInPathOrder) {
  test::TempDir dir;
  const auto a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c", d = dir.path() / "d";
  make_file(b / "tool", kExec);
  make_file(c / "tool", kPlain);  // not executable: skipped
  make_file(d / "tool", kExec);
  make_file(a / "other", kExec);
  stdfs::create_directories(a / "tool");  // a folder of that name is no match
  const std::string path = a.string() + "::" + b.string() + ":" + c.string() + ":" + d.string() + "/";
  test::ScopedEnv env({{"PATH", path}});

  auto run = tools::process_runner().run_command_line("where tool");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, (b / "tool").string() + "\n" + (d / "tool").string() + "\n");
  EXPECT_EQ(tools::find_command_paths("tool"), (std::vector<std::string>{(b / "tool").string(), (d / "tool").string()}));
  EXPECT_TRUE(tools::command_exists("tool"));

  auto none = tools::process_runner().run_command_line("where missing");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->exit_code, 1);
  EXPECT_EQ(none->out, "");
  EXPECT_EQ(none->err, "");
  EXPECT_TRUE(tools::find_command_paths("missing").empty());
  EXPECT_FALSE(tools::command_exists("missing"));
  EXPECT_FALSE(tools::command_exists("other-missing"));
}

TEST(OwnWhere, AWherePresentOnPathIsRunInstead) {
  test::ToolsFixture fx({"where", "node"});
  test::ScopedEnv env({{"PATH", fx.bin().string()}, {"QV_FAKE_LOG", fx.log_file().string()}});
  EXPECT_EQ(tools::find_command_paths("node"), (std::vector<std::string>{(fx.bin() / "node").string()}));
  EXPECT_EQ(fx.calls_of("where"), (std::vector<std::string>{"where [node]"}));
}

TEST(OwnWhere, DetectionFindsToolsWithoutAWhereProgram) {
  // Only node and npm on PATH, no `where`: the scan still reports their real paths.
  test::ToolsFixture fx({"node", "npm", "powershell"});
  fx.script("node").when({"--version"}).out("v20.11.1\n");
  auto all = fx.ok("environment_status");
  EXPECT_EQ(all.at("node").at("command_paths").get<std::vector<std::string>>(),
            (std::vector<std::string>{(fx.bin() / "node").string()}));
  EXPECT_EQ(all.at("node").at("message"), "已安装：20.11.1");
  EXPECT_TRUE(fx.calls_of("where").empty());
  // npm is found, so the installer runs it.
  EXPECT_EQ(fx.ok("install_ai_tool", R"({"tool":"codex"})"), nullptr);
  EXPECT_EQ(fx.calls_of("npm").size(), 1u + 2u) << "npm root -g for the two missing tools, then the install";
}
#endif
