/*
 * Exercises what stands between the tools and outside programs: cleaning of console output,
 * failure messages, Windows quoting, running processes, program names and the home folder. A
 * failed shell command reports the last cleaned lines of the chosen stream, so the tables for
 * cleaning and failure texts also explain the shell cases. The runner cases start real child
 * processes outside Windows, and the home cases change the environment through test::ScopedEnv,
 * one block per combination.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.hpp"
#include "tools/process_runner.hpp"
#include "tools/programs.hpp"

using namespace qv;
using namespace qv::tools;

TEST(CleanConsoleOutput, DropsEscapeSequencesAndControlCharacters) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // ESC [ sequences end at their final letter; ESC ] runs to BEL or ESC backslash, and to the end
  // of the text if neither comes. ESC before c takes that letter with it and leaves har. U+0085
  // and U+009B go as control characters, U+00A0 stays. Literals are split where the next letter
  // would be read as part of the hex escape.
  const Case cases[] = {
      {"\x1b[31mred\x1b[0m plain", "red plain"},
      {"a\x1b[1;32;40mb", "ab"},
      {"title\x1b]0;window title\x07" "after", "titleafter"},
      {"osc\x1b]8;;http://x\x1b\\link", "osclink"},
      {"osc \\ inside\x1b]2;a\\b\x07z", "osc \\ insidez"},
      {"unterminated\x1b]0;rest of text", "unterminated"},
      {"csi without end\x1b[12;", "csi without end"},
      {"two\x1b" "char", "twohar"},
      {"esc at end\x1b", "esc at end"},
      {"cr\r\nlf\ttab\x01\x08", "cr\nlf\ttab"},
      {"del\x7f c1\xc2\x85\xc2\x9b end", "del c1 end"},
      {"中文\xc2\xa0ok", "中文\xc2\xa0ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_console_output(c.input), c.expected) << c.input;
}

TEST(FailureText, LastFourNonEmptyCleanedLines) {
  EXPECT_EQ(failure_text("1\n2\n3\n4\n5\n6\n"), "3\n4\n5\n6");
  EXPECT_EQ(failure_text("  a  \r\n\n\x1b[31mb\x1b[0m\r\n"), "a\nb");
  EXPECT_EQ(failure_text(" \n\t\n\r\n"), "请确认 npm 可用后重试。");
  EXPECT_EQ(failure_text(""), "请确认 npm 可用后重试。");
}

TEST(WindowsQuoting, FollowsTheStandardArgumentRules) {
  struct Case {
    const char* arg;
    const char* quoted;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"with blank", "\"with blank\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
      {"a\\b c", "\"a\\b c\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_quote_arg(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(windows_command_line("cmd", {"/C", "tasklist /FI \"IMAGENAME eq Codex.exe\""}),
            "\"cmd\" /C \"tasklist /FI \\\"IMAGENAME eq Codex.exe\\\"\"");
  // start takes its first quoted argument as the window title, so the empty argument has to
  // survive as a pair of quotes.
  EXPECT_EQ(windows_command_line("cmd", {"/C", "start", "", "C:\\Program Files\\Codex\\Codex.exe"}),
            "\"cmd\" /C start \"\" \"C:\\Program Files\\Codex\\Codex.exe\"");
}

// The POSIX runner: `cmd /C` lines run by /bin/sh, signals (Windows: windows_platform_test.cpp).
#ifndef _WIN32
TEST(RunShellCommand, ChoosesTheStreamAndBuildsFailureTexts) {
  // Standard error only, exit 0: its text is the output.
  EXPECT_EQ(run_shell_command("printf 'warn\\n' >&2").value(), "warn\n");
  // A blank on standard output hides standard error, on success and on failure.
  EXPECT_EQ(run_shell_command("printf ' '; printf 'msg' >&2").value(), " ");
  // The single blank makes standard output the chosen stream; cleaning then leaves no line, so the
  // fallback text appears and msg does not.
  auto blank = run_shell_command("printf ' '; printf 'msg' >&2; exit 3");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "请确认 npm 可用后重试。");
  // Output is kept as it is on success, not trimmed or cleaned.
  EXPECT_EQ(run_shell_command("printf '  \\033[1mx\\033[0m\\r\\n'").value(), "  \x1b[1mx\x1b[0m\r\n");
  auto six = run_shell_command("printf '1\\n2\\n3\\n\\n4\\n5\\n6\\n \\n'; exit 1");
  EXPECT_EQ(six.error(), "3\n4\n5\n6");
  // Bytes that are not UTF-8 come back replaced.
  EXPECT_EQ(run_shell_command("printf 'a\\377b'").value(), "a\xef\xbf\xbd" "b");
}

TEST(ProcessRunner, DrainsBothStreamsWithoutStalling) {
  // Far more than a pipe buffer on both streams, interleaved.
  auto run = process_runner().run_command_line(
      "i=0; while [ $i -lt 4000 ]; do printf '%060d\\n' $i; printf '%060d\\n' $i >&2; i=$((i+1)); done");
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  // Each line is 60 digits and a line feed, giving 244000 bytes per stream. Reading one stream to
  // its end before the other would leave the child blocked on a full pipe.
  EXPECT_EQ(run->out.size(), 4000u * 61);
  EXPECT_EQ(run->err.size(), 4000u * 61);
}

TEST(ProcessRunner, StandardInputIsEmptyAndSignalsCountAsFailure) {
  auto run = process_runner().run_command_line("read line; echo \"rc=$? [$line]\"");
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "rc=1 []\n");
  auto killed = process_runner().run_command_line("kill -TERM $$");
  ASSERT_TRUE(killed.ok());
  // Shell convention for a process ended by a signal: SIGTERM is 15, so the code is 143.
  EXPECT_EQ(killed->exit_code, 128 + 15);
}

TEST(ProcessRunner, MissingProgramGivesTheSystemText) {
  auto run = process_runner().run_program("qv-no-such-program", {"x"});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error(), "No such file or directory (os error 2)");
  auto start = process_runner().start_program("qv-no-such-program", {});
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error(), "No such file or directory (os error 2)");
}

TEST(ProcessRunner, ArgumentsReachTheProgramUnchanged) {
  // printf repeats its format for each argument, so four arguments give four brackets and the
  // empty one is visible; $HOME stays literal because no shell is involved.
  auto run = process_runner().run_program("printf", {"[%s]", "a b", "$HOME", "\"q\"", ""});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->out, "[a b][$HOME][\"q\"][]");
}

namespace {
// Linux lists children under the thread that started them, so all threads are summed. A finished
// child remains listed until it is waited for.
std::size_t child_count() {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    std::string pid;
    while (in >> pid) ++n;
  }
  return n;
}
}  // namespace

TEST(ProcessRunner, DetachedStartsAreReaped) {
  ASSERT_EQ(child_count(), 0u);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(process_runner().start_program("sh", {"-c", "exit 0"}).ok());
  // Reaping may happen after start_program returns, so poll for up to about two seconds instead of
  // expecting zero at once.
  for (int i = 0; i < 200 && child_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(child_count(), 0u) << "a detached program was left as a zombie";
}

#endif

TEST(HomeDir, ProfileThenDriveAndPathThenHome) {
  // Only an absolute folder is a home: on Windows that takes a drive.
#ifdef _WIN32
  const std::string root = "C:";
#else
  const std::string root;
#endif
  {
    test::ScopedEnv env(
        {{"USERPROFILE", root + "/u/profile"}, {"HOMEDRIVE", root + "/d"}, {"HOMEPATH", "/p"}, {"HOME", "/h"}});
    EXPECT_EQ(home_dir(".codex", "config.toml").value(), std::filesystem::path(root + "/u/profile/.codex/config.toml"));
  }
  {
    // An empty USERPROFILE counts as unset; drive and path are joined without a separator.
    test::ScopedEnv env({{"USERPROFILE", ""}, {"HOMEDRIVE", root + "/d"}, {"HOMEPATH", "rive/p"}, {"HOME", "/h"}});
    EXPECT_EQ(home_dir(".claude", "settings.json").value(),
              std::filesystem::path(root + "/drive/p/.claude/settings.json"));
  }
#ifndef _WIN32  // HOME is a source outside Windows only
  {
    // A drive without a path is not enough, so the search goes on to HOME.
    test::ScopedEnv env({{"USERPROFILE", std::nullopt}, {"HOMEDRIVE", "/d"}, {"HOMEPATH", std::nullopt}, {"HOME", "/h"}});
    EXPECT_EQ(home_dir("a", "b").value(), std::filesystem::path("/h/a/b"));
  }
#endif
  {
    test::ScopedEnv env({{"USERPROFILE", std::nullopt}, {"HOMEDRIVE", "/d"}, {"HOMEPATH", std::nullopt}, {"HOME", ""}});
    auto home = home_dir("a", "b");
    ASSERT_FALSE(home.ok());
    EXPECT_EQ(home.error(), "无法读取用户目录。");
    EXPECT_EQ(home_dir_or_current("a", "b"), std::filesystem::path("./a/b"));
  }
}

TEST(CommandPaths, RefusesNamesThatAreNotPlainProgramNames) {
  for (const char* name : {"", "a b", "x&calc", "x|y", "-v", "a;b", "a/b", "$(id)", "\"q\""}) {
    EXPECT_FALSE(is_plain_program_name(name)) << name;
    EXPECT_FALSE(command_exists(name)) << name;
    EXPECT_TRUE(find_command_paths(name).empty()) << name;
  }
  for (const char* name : {"node", "npm", "explorer.exe", "g++", "codex_app-2"}) EXPECT_TRUE(is_plain_program_name(name));
}
