// environment_status and install_ai_tool through the command driver, with fake programs.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "tools_fixture.hpp"

using namespace qv;
using test::ToolsFixture;

namespace {

// The entry is returned by value, so it stays valid on its own after the full reply is gone.
json::Json status_of(const json::Json& all, const char* tool) { return all.at(tool); }

// One flag stands for ok, installed and configured together, so this helper fits only the states
// where all three agree. The Codex App states where they differ, such as installed without
// credentials, are checked member by member instead. The paths are compared in order.
void expect_tool(const json::Json& s, bool flag, const std::vector<std::string>& paths, const std::string& message) {
  EXPECT_EQ(s.at("ok"), flag) << s.dump();
  EXPECT_EQ(s.at("installed"), flag) << s.dump();
  EXPECT_EQ(s.at("configured"), flag) << s.dump();
  EXPECT_EQ(s.at("command_paths").get<std::vector<std::string>>(), paths) << s.dump();
  EXPECT_EQ(s.at("message"), message) << s.dump();
}

}  // namespace

TEST(EnvironmentStatus, NothingInstalled) {
  ToolsFixture fx({"where", "powershell"});
  // The command has no use for arguments, and an unknown one must not make it fail.
  auto all = fx.ok("environment_status", R"({"ignored": 1})");
  ASSERT_EQ(all.size(), 4u);
  expect_tool(status_of(all, "node"), false, {}, "未安装 Node.js 18+");
  expect_tool(status_of(all, "claude"), false, {}, "未安装");
  expect_tool(status_of(all, "codex"), false, {}, "未安装");
  expect_tool(status_of(all, "codex_app"), false, {}, "未安装 Codex App");
  // Result members keep their order.
  auto r = fx.run("environment_status");
  // Lookups by key cannot show the order of members, so the raw output text is compared here.
  EXPECT_TRUE(r.out.starts_with(R"({"node":{"ok":false,"installed":false,"configured":false,"command_paths":[],)"))
      << r.out;
  // The closing quote is part of the search text. Without it, a search for codex would also match
  // inside codex_app and the order check would mean nothing.
  EXPECT_LT(r.out.find("\"claude\""), r.out.find("\"codex\""));
  EXPECT_LT(r.out.find("\"codex\""), r.out.find("\"codex_app\""));
}

TEST(EnvironmentStatus, NodeVersionPathsAndFallbacks) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one gets its
    // fixture as the argument.
    void (*script)(const ToolsFixture&);  // the fake node's behaviour
    const char* message;
  };
  // The version is only reported, never judged: 16.20.0 is as ok as 20.11.1. In the second case
  // "node" holds no version, so the -v answer is used. In the third case both probes exit with 9,
  // yet the path from where still counts as installed and only the version is left out of the
  // message.
  const Case cases[] = {
      {"version with a leading v",
       [](const ToolsFixture& fx) { fx.script("node").when({"--version"}).out("v20.11.1\r\n"); }, "已安装：20.11.1"},
      {"--version without a version, then -v",
       [](const ToolsFixture& fx) { fx.script("node").when({"--version"}).out("node\n").when({"-v"}).out("16.20.0\n"); },
       "已安装：16.20.0"},
      {"both probes fail, found by where", [](const ToolsFixture& fx) { fx.script("node").err("boom\n").exit(9); },
       "已安装"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own fixture, so a script from the case before cannot answer this one.
    ToolsFixture fx({"where", "node"});
    c.script(fx);
    auto node = fx.ok("environment_status").at("node");
    expect_tool(node, true, {fx.fake_path("node").string()}, c.message);
  }
}

TEST(EnvironmentStatus, NpmToolsOnPathAndInTheGlobalFolder) {
  // There is a fake codex but no fake claude, so one tool is found on PATH and the other has to
  // come from npm's global folder.
  ToolsFixture fx({"where", "npm", "codex"});
  fx.script("codex").out("codex-cli 0.45.0\n");
  auto root = fx.root() / "npm-root";
  test::write_text(root / "@anthropic-ai" / "claude-code" / "package.json", R"({"name":"x","version":"2.1.3"})");
  // The spaces and the line ending around the folder must be trimmed off before the package path
  // is joined to it, or package.json would not be found.
  fx.script("npm").when({"root", "-g"}).out("  " + root.string() + "  \r\n");

  auto all = fx.ok("environment_status");
  // For a tool on PATH the reported path is the program; for one found through npm it is the
  // package folder, and the message adds that PATH may not be in effect yet.
  expect_tool(all.at("codex"), true, {fx.fake_path("codex").string()}, "已安装：0.45.0");
  expect_tool(all.at("claude"), true, {(root / "@anthropic-ai" / "claude-code").string()},
              "已安装：2.1.3（npm 全局包，PATH 可能未生效）");
  // npm root -g was asked only for the missing tool.
  EXPECT_EQ(fx.calls_of("npm").size(), 1u);

  // A version that is not a text gives the message without a version.
  test::write_text(root / "@anthropic-ai" / "claude-code" / "package.json", R"({"version": 5})");
  expect_tool(fx.ok("environment_status").at("claude"), true, {(root / "@anthropic-ai" / "claude-code").string()},
              "已安装（npm 全局包，PATH 可能未生效）");
}

TEST(EnvironmentStatus, WithoutNpmThePackageFoldersAreNotLookedAt) {
  ToolsFixture fx({"where"});
  auto root = fx.root() / "npm-root";
  // The package really is on disk, but with no npm to name the global folder, codex must still be
  // reported as not installed.
  test::write_text(root / "@openai" / "codex" / "package.json", R"({"version":"1.0.0"})");
  auto all = fx.ok("environment_status");
  expect_tool(all.at("claude"), false, {}, "未安装");
  expect_tool(all.at("codex"), false, {}, "未安装");
}

TEST(EnvironmentStatus, CodexAppProbesStartMenuAndFiles) {
  ToolsFixture fx({"where", "powershell"});
  auto codex_dir = fx.home() / ".codex";
  test::write_text(codex_dir / "config.toml", "model = 1\n");

  // Only the files: configured, not installed.
  test::write_text(codex_dir / "auth.json", "{}");
  auto app = fx.ok("environment_status").at("codex_app");
  EXPECT_EQ(app.at("installed"), false);
  EXPECT_EQ(app.at("configured"), true);
  EXPECT_EQ(app.at("ok"), false);
  EXPECT_EQ(app.at("message"), "已配置，未检测到 Codex App 安装位置");
  // The configuration files are listed even while the app itself is not found, config.toml before
  // auth.json.
  EXPECT_EQ(app.at("command_paths").get<std::vector<std::string>>(),
            (std::vector<std::string>{(codex_dir / "config.toml").string(), (codex_dir / "auth.json").string()}));

  // The app found by two probes that lead to the same path is listed once; no credentials yet.
  std::filesystem::remove(codex_dir / "auth.json");
  auto local = fx.root() / "local";
  test::write_text(local / "Programs" / "Codex" / "Codex.exe", "");
  fx.set_env("LOCALAPPDATA", local.string());
  // Both variables now lead to one file: LOCALAPPDATA plus Programs/Codex/Codex.exe, and
  // ProgramFiles, already ending in Programs, plus Codex/Codex.exe.
  fx.set_env("ProgramFiles", (local / "Programs").string());
  app = fx.ok("environment_status").at("codex_app");
  EXPECT_EQ(app.at("installed"), true);
  // config.toml is still there and still listed below, but without auth.json the app does not
  // count as configured.
  EXPECT_EQ(app.at("configured"), false);
  EXPECT_EQ(app.at("message"), "已安装，尚未写入本地凭据");
  EXPECT_EQ(app.at("command_paths").get<std::vector<std::string>>(),
            (std::vector<std::string>{(codex_dir / "config.toml").string(),
                                      (local / "Programs" / "Codex" / "Codex.exe").string()}));

  // A Start-menu entry alone makes it installed; with both files it is ready.
  fx.set_env("LOCALAPPDATA", std::nullopt);
  // Codex.exe stays on disk, so both variables must go; otherwise the file probes would find it
  // again and the Start menu would prove nothing.
  fx.set_env("ProgramFiles", std::nullopt);
  test::write_text(codex_dir / "auth.json", "{}");
  // The blank line and the padding must be dropped, leaving just "Codex" for the path entry.
  fx.script("powershell").out("\r\n  Codex  \r\n");
  app = fx.ok("environment_status").at("codex_app");
  EXPECT_EQ(app.at("ok"), true);
  EXPECT_EQ(app.at("message"), "已安装并已配置");
  EXPECT_EQ(app.at("command_paths").back(), "开始菜单：Codex");
  auto ps = fx.calls_of("powershell");
  // Calling back() on an empty list is undefined, so the test has to stop here if PowerShell was
  // not run.
  ASSERT_FALSE(ps.empty());
  // Only the options are fixed; the script text after -Command may change freely.
  EXPECT_TRUE(ps.back().starts_with("powershell [-NoProfile] [-NonInteractive] [-ExecutionPolicy] [Bypass] [-Command]"))
      << ps.back();
}

TEST(InstallAiTool, TargetsThatInstallNothing) {
  // npm and winget are both present, so a refusal below cannot come from a missing prerequisite.
  ToolsFixture fx({"where", "npm", "winget"});
  struct Case {
    const char* args;
    const char* text;
  };
  // Target names are matched exactly: neither the capital in "Node" nor the leading space in "
  // node" is forgiven, and the message repeats the name as it was given.
  const Case cases[] = {
      {R"({"tool":"Node"})", "未知安装目标：Node"},
      {R"({"tool":" node"})", "未知安装目标： node"},
      {R"({"tool":"codex_app"})", "Codex App 无需通过 npm 安装，请直接使用「一键配置」写入本地配置。"},
      {R"({})", "invalid args `tool` for command `install_ai_tool`: command install_ai_tool missing required key tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(fx.fails("install_ai_tool", c.args), c.text);
  // Not even where was run, so the target is checked before any prerequisite is looked up.
  EXPECT_TRUE(fx.calls().empty());
}

TEST(InstallAiTool, MissingPrerequisites) {
  ToolsFixture fx({"where"});
  EXPECT_EQ(fx.fails("install_ai_tool", R"({"tool":"claude"})"), "未检测到 npm。请先安装 Node.js，再安装 CLI 工具。");
  EXPECT_EQ(fx.fails("install_ai_tool", R"({"tool":"codex"})"), "未检测到 npm。请先安装 Node.js，再安装 CLI 工具。");
  EXPECT_EQ(fx.fails("install_ai_tool", R"({"tool":"node"})"),
            "未找到 winget。请先安装 App Installer，或手动安装 Node.js LTS 后重试。");
  // Each attempt looks up only the one program it needs, npm for the CLI tools and winget for
  // Node.js, and stops there.
  EXPECT_EQ(fx.calls(), (std::vector<std::string>{"where [npm]", "where [npm]", "where [winget]"}));
}

TEST(InstallAiTool, InstallerRunsAndReportsItsLastLines) {
  ToolsFixture fx({"where", "npm", "winget"});
  EXPECT_EQ(fx.ok("install_ai_tool", R"({"tool":"codex"})"), nullptr);
  // Both addresses always go on the line, and both are https.
  ASSERT_TRUE(std::string_view(build::kNpmRegistry).starts_with("https://")) << build::kNpmRegistry;
  ASSERT_TRUE(std::string_view(build::kNodeMirror).starts_with("https://")) << build::kNodeMirror;
  // The log puts each argument in its own brackets, so this also checks that an option and its
  // address travel as a single argument.
  EXPECT_EQ(fx.calls_of("npm").back(), std::string("npm [i] [-g] [@openai/codex@latest] [--registry=") +
                                           build::kNpmRegistry + "] [--disturl=" + build::kNodeMirror + "]");

  // Ten lines, the last blank, colour codes and carriage returns: the last four clean lines.
  auto npm = fx.script("npm");
  for (int i = 1; i <= 8; ++i) npm.out("npm line " + std::to_string(i) + "\r\n");
  npm.out("\x1b[31mnpm ERR!\x1b[0m code E404\r\n   \r\n").exit(1);
  EXPECT_EQ(fx.fails("install_ai_tool", R"({"tool":"claude"})"),
            "Claude Code 安装失败：npm line 6\nnpm line 7\nnpm line 8\nnpm ERR! code E404");
  EXPECT_TRUE(fx.calls_of("npm").back().starts_with("npm [i] [-g] [@anthropic-ai/claude-code@latest]"));

  // Printing nothing usable.
  fx.script("npm").err("\r\n").exit(1);
  // With only a line ending printed, a fixed hint takes the place of the output.
  EXPECT_EQ(fx.fails("install_ai_tool", R"({"tool":"codex"})"), "Codex CLI 安装失败：请确认 npm 可用后重试。");

  // winget that reads like success but ends with another exit code.
  fx.script("winget").out("Successfully installed\n").exit(3);
  // The exit code alone decides: 3 means failure whatever the text says, and the text is still
  // quoted.
  EXPECT_EQ(fx.fails("install_ai_tool", R"({"tool":"node"})"), "Node.js 安装失败（winget）：Successfully installed");
  EXPECT_EQ(fx.calls_of("winget").back(),
            "winget [install] [OpenJS.NodeJS.LTS] [--accept-package-agreements] [--accept-source-agreements]");
  // Likewise, exit code 0 with no output at all is a success.
  fx.script("winget").exit(0);
  EXPECT_EQ(fx.ok("install_ai_tool", R"({"tool":"node"})"), nullptr);
}
