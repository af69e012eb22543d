// What only Windows does: the runner's own program search and cmd hand-off, exit code 9009,
// DPAPI, the installer hand-over, UTF-16 paths and environment. Built for Windows only; the
// shared behaviour is tested by the other files on both platforms.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/dpapi.hpp"
#include "support/env.hpp"
#include "support/fs.hpp"
#include "support/win32.hpp"
#include "fake_programs.hpp"
#include "test_support.hpp"
#include "tools/process_runner.hpp"
#include "tools/programs.hpp"
#include "updater/handover.hpp"

using namespace qv;

namespace {

// The fake program (QV_FAKES_DIR/fake.exe) under the given names, in a folder of its own that
// is the whole PATH, logging to files of the test.
struct FakeBin {
  test::TempDir dir;
  std::filesystem::path bin = dir.path() / L"程序 bin";
  std::filesystem::path log = dir.path() / "calls.log";
  std::filesystem::path command_lines = dir.path() / "command-lines.log";
  std::filesystem::path scripts = dir.path() / "scripts";
  std::optional<test::ScopedEnv> env;

  explicit FakeBin(std::initializer_list<const char*> names) {
    std::filesystem::create_directories(bin);
    for (const char* n : names) test::place_fake(bin / (std::string(n) + ".exe"));
    env.emplace(std::map<std::string, std::optional<std::string>>{
        {"PATH", fs::path_to_utf8(bin)}, {"QV_FAKE_LOG", fs::path_to_utf8(log)},
        {"QV_FAKE_COMMAND_LINES", fs::path_to_utf8(command_lines)}, {"QV_FAKE_SCRIPTS", fs::path_to_utf8(scripts)},
        {"PATHEXT", ".COM;.EXE;.BAT;.CMD"}});
  }
  test::FakeScript script(const std::string& name) const { return test::FakeScript(scripts / name); }
  std::string calls() const { return test::read_text(log); }
  std::string wait_for_calls() const {
    for (int i = 0; i < 200 && calls().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return calls();
  }
};

}  // namespace

TEST(WindowsRunner, CommandLinesReachCmdAsWritten) {
  auto& runner = tools::process_runner();
  struct Case {
    const char* line;
    int exit_code;
    const char* out;
  } cases[] = {
      {"echo a b", 0, "a b\r\n"},
      // Quotes inside the line stay as they are (the standard argument quoting would make them \").
      {"echo \"IMAGENAME eq Codex.exe\"", 0, "\"IMAGENAME eq Codex.exe\"\r\n"},
      {"exit 3", 3, ""},
      // An unknown program: cmd's own exit code.
      {"qv-no-such-program --version", 9009, ""},
  };
  for (const auto& c : cases) {
    auto run = runner.run_command_line(c.line);
    ASSERT_TRUE(run.ok()) << c.line << ": " << run.error();
    EXPECT_EQ(run->exit_code, c.exit_code) << c.line;
    EXPECT_EQ(run->out, c.out) << c.line;
  }
  EXPECT_FALSE(tools::run_shell_command("qv-no-such-program").ok());
}

TEST(WindowsRunner, ShellCommandStreamsAndFailureTexts) {
  // Standard error only, exit 0: its text is the output, kept as it is.
  EXPECT_EQ(tools::run_shell_command("echo warn>&2").value(), "warn\r\n");
  auto six = tools::run_shell_command("(echo 1&echo 2&echo 3&echo.&echo 4&echo 5&echo 6)&exit /b 1");
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(six.error(), "3\n4\n5\n6");
  EXPECT_EQ(tools::run_shell_command("exit /b 1").error(), "请确认 npm 可用后重试。");
  // cmd's own message for an unknown program is the failure text.
  auto unknown = tools::process_runner().run_command_line("qv-no-such-program");
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(tools::run_shell_command("qv-no-such-program").error(), tools::failure_text(unknown->err));
  EXPECT_NE(unknown->err.find("qv-no-such-program"), std::string::npos) << unknown->err;
}

TEST(WindowsRunner, ProgramsOnPathWinOverTheSystemFolder) {
  FakeBin fakes({"where"});
  // A `where` on PATH is the one that runs, started directly and through cmd.
  auto direct = tools::process_runner().run_program("where", {"where"});
  ASSERT_TRUE(direct.ok()) << direct.error();
  EXPECT_EQ(direct->exit_code, 0);
  EXPECT_EQ(direct->out, fs::path_to_utf8(fakes.bin / "where.exe") + "\r\n");
  auto through_cmd = tools::find_command_paths("where");
  EXPECT_EQ(through_cmd, (std::vector<std::string>{fs::path_to_utf8(fakes.bin / "where.exe")}));
  EXPECT_FALSE(tools::command_exists("node"));
  EXPECT_EQ(fakes.calls(), "where [where]\nwhere [where]\nwhere [node]\n");
}

TEST(WindowsRunner, BatchFilesRunThroughCmdWithTheirArguments) {
  FakeBin fakes({});
  test::write_text(fakes.bin / "npm.cmd", "@echo npm %*\r\n@exit /b 4\r\n");
  auto run = tools::process_runner().run_program("npm", {"install", "-g", "@scope/pkg", "a b"});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 4);
  EXPECT_EQ(run->out, "npm install -g @scope/pkg \"a b\"\r\n");
  // Through cmd too, as the installer runs it.
  auto line = tools::process_runner().run_command_line("npm root -g");
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->out, "npm root -g\r\n");
}

TEST(WindowsRunner, ArgumentsExitCodesAndStreams) {
  FakeBin fakes({"setx", "node"});
  auto setx = tools::process_runner().run_program("setx", {"ANTHROPIC_BASE_URL", "https://gw.example.com/a b?x=\"1\""});
  ASSERT_TRUE(setx.ok()) << setx.error();
  EXPECT_EQ(setx->exit_code, 0);
  EXPECT_EQ(setx->out, "SUCCESS: Specified value was saved.\r\n");
  fakes.script("node").out("v22.1.0 – 节点").exit(7);
  auto node = tools::process_runner().run_program("node", {"--version", ""});
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(node->exit_code, 7);
  EXPECT_EQ(node->out, "v22.1.0 – 节点");
  EXPECT_EQ(fakes.calls(), "setx [ANTHROPIC_BASE_URL] [https://gw.example.com/a b?x=\"1\"]\nnode [--version] []\n");
}

namespace {

// Values with what cmd reads as syntax, blanks, and what it cannot carry at all.
const std::string kHostileValues[] = {
    "R&D", "a|b", "<in>", "a^b", "a^^b", "(x) y", "a b", "a,b;c=d", "C:\\dir with blank\\", "!QV_SECRET!", "",
    "tab\there", "50 ^& 60 | 70", "R&D 节点", "https://x\"&intruder&\"y", "%QV_SECRET%", "50%", "a\r\nintruder",
    "a\nintruder", "say \"hi\"", "\"\\\"",
};

bool cmd_cannot_carry(const std::string& v) { return v.find_first_of("\"%\r\n") != std::string::npos; }

}  // namespace

TEST(WindowsRunner, ProgramArgumentsArriveAsWritten) {
  // A real program reads its arguments by the C runtime's rules, which carry every value.
  FakeBin fakes({"setx", "intruder"});
  test::ScopedEnv secret(std::map<std::string, std::optional<std::string>>{{"QV_SECRET", "expanded"}});
  std::string expected;
  for (const auto& value : kHostileValues) {
    auto run = tools::process_runner().run_program("setx", {"NAME", value});
    ASSERT_TRUE(run.ok()) << value << ": " << run.error();
    EXPECT_EQ(run->exit_code, 0) << value;
    expected += "setx [NAME] [" + value + "]\n";
  }
  EXPECT_EQ(fakes.calls(), expected) << "command lines:\n" << test::read_text(fakes.command_lines);
}

TEST(WindowsRunner, BatchFileArgumentsArriveAsWrittenOrAreRefused) {
  // A batch file earlier on PATH that hands its arguments on to a program, as npm.cmd does: cmd
  // reads its command line, so what cmd cannot carry is refused before anything runs, and the
  // rest arrives as written.
  FakeBin fakes({"child", "intruder"});
  const auto batch = fakes.bin / "setx.cmd";
  test::write_text(batch, "@\"%~dp0child.exe\" %*\r\n");
  test::ScopedEnv secret(std::map<std::string, std::optional<std::string>>{{"QV_SECRET", "expanded"}});
  // The file as the search found it, its extension spelt as in PATHEXT.
  const std::string refusal =
      "命令含有双引号、百分号或换行，无法经 cmd 原样交给批处理文件 " + fs::path_to_utf8(fakes.bin / "setx.CMD") + "。";
  std::string expected;
  for (const auto& value : kHostileValues) {
    auto run = tools::process_runner().run_program("setx", {"NAME", value});
    if (cmd_cannot_carry(value)) {
      ASSERT_FALSE(run.ok()) << value << " ran:\n" << fakes.calls();
      EXPECT_EQ(run.error(), refusal);
      continue;
    }
    ASSERT_TRUE(run.ok()) << value << ": " << run.error();
    EXPECT_EQ(run->exit_code, 0) << value;
    expected += "child [NAME] [" + value + "]\n";
  }
  EXPECT_EQ(fakes.calls(), expected) << "command lines:\n" << test::read_text(fakes.command_lines);

  // A batch file in a folder whose name cmd would expand.
  const auto odd = fakes.dir.path() / "50%QV_SECRET%" / "setx.cmd";
  test::write_text(odd, "@\"%~dp0..\\程序 bin\\child.exe\" %*\r\n");
  auto run = tools::process_runner().run_program(fs::path_to_utf8(odd), {"x"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "命令含有双引号、百分号或换行，无法经 cmd 原样交给批处理文件 " + fs::path_to_utf8(odd) + "。");
  EXPECT_EQ(fakes.calls(), expected);
}

TEST(WindowsRunner, MissingProgramGivesTheSystemText) {
  FakeBin fakes({});
  auto run = tools::process_runner().run_program("qv-no-such-program", {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), win::error_text(ERROR_FILE_NOT_FOUND));
  auto start = tools::process_runner().start_program("qv-no-such-program", {});
  ASSERT_FALSE(start.ok());
  EXPECT_TRUE(start.error().ends_with("(os error 2)")) << start.error();
}

TEST(WindowsRunner, DetachedStarts) {
  FakeBin fakes({"explorer"});
  ASSERT_TRUE(tools::process_runner().start_program("explorer", {"shell:AppsFolder\\OpenAI.Codex!App"}).ok());
  EXPECT_EQ(fakes.wait_for_calls(), "explorer [shell:AppsFolder\\OpenAI.Codex!App]\n");
}

TEST(WindowsRunner, ShellStartsOfPathsThatCmdWouldRead) {
  FakeBin fakes({"codex app"});
  test::ScopedEnv secret(std::map<std::string, std::optional<std::string>>{{"QV_SECRET", "expanded"}});
  auto started = [&](std::size_t count) {
    for (int i = 0; i < 200 && fakes.calls().size() < count * std::string("codex app\n").size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return fakes.calls().size() / std::string("codex app\n").size();
  };
  // Blanks, and what cmd reads as syntax: the program is started all the same, whole.
  std::size_t count = 0;
  for (const char* folder : {"", "R&D", "a^b", "x%QV_SECRET%y", "(1) !x! ;,=", "50% & ^"}) {
    auto app = *folder ? fakes.dir.path() / folder / "codex app.exe" : fakes.bin / "codex app.exe";
    if (*folder) test::place_fake(app);
    ASSERT_TRUE(tools::process_runner().start_with_shell(fs::path_to_utf8(app)).ok()) << folder;
    ++count;
    EXPECT_EQ(started(count), count) << folder << " was not started; started:\n"
                                     << test::read_text(fakes.command_lines);
  }
  // A bare name is looked up on PATH, as `start "" NAME` does.
  ASSERT_TRUE(tools::process_runner().start_with_shell("codex app").ok());
  ++count;
  EXPECT_EQ(started(count), count);

  // A target that only the shell can open, holding what the shell would expand.
  EXPECT_EQ(tools::process_runner().start_with_shell("%QV_SECRET%\\Codex.lnk").error(),
            "路径中的百分号会被 Windows 当作环境变量展开，无法原样打开 %QV_SECRET%\\Codex.lnk。");

  // What did not start is reported.
  auto missing = tools::process_runner().start_with_shell(fs::path_to_utf8(fakes.dir.path() / "R&D" / "none.exe"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), win::error_text(ERROR_FILE_NOT_FOUND));
  test::write_text(fakes.dir.path() / "broken.exe", "not a program");
  EXPECT_FALSE(tools::process_runner().start_with_shell(fs::path_to_utf8(fakes.dir.path() / "broken.exe")).ok());
}

TEST(WindowsEnvironment, ValuesAndHomeFolderAreUtf8) {
  test::ScopedEnv env({{"USERPROFILE", std::nullopt}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\用户\\张三"}, {"HOME", "C:\\h"}});
  EXPECT_EQ(env::get("HOMEPATH"), "\\用户\\张三");
  // HOME is no source on Windows.
  EXPECT_EQ(fs::path_to_utf8(env::home_folder().value()), "D:\\用户\\张三");
  test::ScopedEnv drive_only({{"HOMEPATH", std::nullopt}});
  EXPECT_FALSE(env::home_folder().has_value());
  EXPECT_EQ(tools::home_dir("a", "b").error(), "无法读取用户目录。");
}

TEST(WindowsFiles, ReplaceAndExclusiveCreateUnderAUnicodeName) {
  test::TempDir dir;
  auto p = dir.path() / L"配置 文件.json";
  ASSERT_TRUE(fs::write_file_atomic(p, "one").ok());
  ASSERT_TRUE(fs::write_file_atomic(p, "two").ok()) << "an existing file is replaced";
  EXPECT_EQ(fs::read_file(p).value(), "two");
  EXPECT_EQ(fs::create_file_exclusive(p, "three").value(), false);
  EXPECT_EQ(fs::read_file(p).value(), "two");
  EXPECT_EQ(fs::create_file_exclusive(dir.path() / L"新.bak", "four").value(), true);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2u) << "no temporary file is left behind";
  ASSERT_TRUE(fs::create_directories(dir.path() / L"深" / L"层").ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / L"深" / L"层"));
  EXPECT_FALSE(fs::write_file_atomic(dir.path() / L"深", "x").ok()) << "a folder is not replaced";
}

TEST(WindowsProtection, DpapiRoundTripWithoutAKeyFile) {
  shell::DpapiProtector p;
  auto sealed = p.protect("sk-令牌-123");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_TRUE(sealed->starts_with("dp1:"));
  EXPECT_EQ(sealed->find("sk-"), std::string::npos);
  EXPECT_EQ(p.unprotect(*sealed).value(), "sk-令牌-123");
  EXPECT_NE(p.protect("sk-令牌-123").value(), *sealed) << "each protection is fresh";
  std::string damaged = *sealed;
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {damaged, std::string("dp1:"), std::string("dp1:%%%"), std::string("qv1:AAAA"),
                                  std::string("sk-clear")}) {
    auto opened = p.unprotect(bad);
    ASSERT_FALSE(opened.ok()) << bad;
    EXPECT_EQ(opened.error(), "保存的登录凭据无法解密。");
  }
}

TEST(WindowsHandOver, InstallerKinds) {
  using updater::InstallerKind;
  EXPECT_EQ(updater::installer_kind("MZ\x90"), InstallerKind::executable);
  EXPECT_EQ(updater::installer_kind(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest"), InstallerKind::msi);
  EXPECT_EQ(updater::installer_kind("PK\x03\x04"), InstallerKind::none);
  EXPECT_EQ(updater::installer_kind(""), InstallerKind::none);
}

TEST(WindowsHandOver, StartsTheInstallerPassivelyThenExits) {
  FakeBin fakes({});
  auto package = fs::read_file(fs::path_from_utf8(QV_FAKES_DIR) / "fake.exe");
  ASSERT_TRUE(package.ok());
  int exits = 0;
  updater::WindowsHandOver how{fakes.dir.path() / L"更新", [&] { ++exits; }};
  ASSERT_TRUE(updater::hand_over_windows(*package, how).ok());
  EXPECT_EQ(exits, 1);
  EXPECT_EQ(fakes.wait_for_calls(), "quenvara-assistant-setup [/P] [/R]\n");
  EXPECT_EQ(fs::read_file(fakes.dir.path() / L"更新" / "quenvara-assistant-setup.exe").value(), *package);
}

TEST(WindowsHandOver, AFailedStartKeepsTheProgramRunning) {
  test::TempDir dir;
  int exits = 0;
  updater::WindowsHandOver how{dir.path() / "update", [&] { ++exits; }};
  auto broken = updater::hand_over_windows("MZ but not a program", how);
  ASSERT_FALSE(broken.ok());
  EXPECT_TRUE(broken.error().starts_with("无法启动安装程序：")) << broken.error();
  auto zip = updater::hand_over_windows("PK\x03\x04", how);
  ASSERT_FALSE(zip.ok());
  EXPECT_EQ(zip.error(), "安装包不是 Windows 安装程序。");
  EXPECT_EQ(exits, 0);
}
#endif
