// configure_ai_tool, view_tool_config and update_tool_config through the command driver.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "tools_fixture.hpp"

using namespace qv;
using test::ToolsFixture;

namespace {

// Drives the configuration commands through ToolsFixture and compares files, result JSON and
// recorded program calls with exact expected values. A test lists the fake programs it needs,
// places files and scripts answers first, then runs the command and looks at what it left behind.
// env_block and setx_calls share this table and pair their value arrays with it by index, so a
// name added or moved here needs the same change in both. The order is that of the expected setx
// calls, with ANTHROPIC_AUTH_TOKEN ahead of ANTHROPIC_API_KEY, and therefore must not be sorted.
const char* kEnvNames[] = {"ANTHROPIC_AUTH_TOKEN",          "ANTHROPIC_API_KEY",
                           "ANTHROPIC_BASE_URL",            "ANTHROPIC_DEFAULT_HAIKU_MODEL",
                           "ANTHROPIC_DEFAULT_OPUS_MODEL",  "ANTHROPIC_DEFAULT_SONNET_MODEL",
                           "ANTHROPIC_MODEL",               "ANTHROPIC_REASONING_MODEL",
                           "CLAUDE_CODE_DISABLE_EXPERIMENTAL_BETAS", "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"};

// Builds only the lines between the braces of "env", so that a test can put its own members around
// them. The key and base must be given as they are stored, already trimmed, because they are
// copied in without escaping.
std::string env_block(const std::string& indent, const std::string& key, const std::string& base) {
  const std::string values[] = {key, key, base, "gpt-5.5", "gpt-5.5", "gpt-5.5", "gpt-5.5", "gpt-5.5", "1", "1"};
  // Sorted by name, as the file holds them.
  std::vector<std::pair<std::string, std::string>> entries;
  for (int i = 0; i < 10; ++i) entries.emplace_back(kEnvNames[i], values[i]);
  // The pairs sort by name first, which moves ANTHROPIC_API_KEY ahead of ANTHROPIC_AUTH_TOKEN,
  // unlike in the table. The names are distinct, so the values never decide the order.
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += indent + "\"" + entries[i].first + "\": \"" + entries[i].second + "\"";
    // The last entry gets a bare newline, as JSON allows no trailing comma. A caller that expects
    // a further member after the block has to put the comma in itself.
    out += i + 1 < entries.size() ? ",\n" : "\n";
  }
  return out;
}

// Gives the first count calls in table order, in the "program [arg] [arg]" form of the fixture's
// call log. A count of 3 ends with ANTHROPIC_BASE_URL; it must not exceed 10, the length of both
// arrays.
std::vector<std::string> setx_calls(const std::string& key, const std::string& base, int count) {
  const std::string values[] = {key, key, base, "gpt-5.5", "gpt-5.5", "gpt-5.5", "gpt-5.5", "gpt-5.5", "1", "1"};
  std::vector<std::string> calls;
  for (int i = 0; i < count; ++i) calls.push_back(std::string("setx [") + kEnvNames[i] + "] [" + values[i] + "]");
  return calls;
}

#ifndef _WIN32
// The result of stat is not looked at: st starts zeroed, so a path that does not exist gives mode
// 0 and fails a comparison with any of the modes expected here.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  // Drops the file type bits, leaving the nine permission bits that the tests write as 0600 and
  // the like.
  return st.st_mode & 0777;
}
// A macro rather than a function, so that a failure is reported at the line of the test that used
// it. The Windows form drops its arguments without evaluating them, so they must not carry side
// effects.
#define EXPECT_MODE(path, mode) EXPECT_EQ(mode_of(path), mode)
#else
// Windows files have no modes.
#define EXPECT_MODE(path, mode) (void)0
#endif

// Collects the backups themselves without their metadata: "claude-5.bak.meta.json" has the
// extension ".json" and is passed over.
std::vector<std::filesystem::path> backup_files(const ToolsFixture& fx) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With the error_code overload a backup folder that does not exist yields an empty range instead
  // of an exception, so "no backups yet" comes back as an empty vector.
  for (const auto& e : std::filesystem::directory_iterator(fx.backups(), ec)) {
    if (e.path().extension() == ".bak") out.push_back(e.path());
  }
  // Directory order is unspecified; sorting makes the indexes used by the tests repeatable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// The arguments carry blanks on both ends, a tab, a trailing slash and an ideographic space
// (U+3000). The expected file and setx calls hold none of these, so both outputs must come from
// the cleaned values.
TEST(ConfigureClaude, FreshSettingsAndUserVariables) {
  ToolsFixture fx({"where", "setx"});
  auto r = fx.ok("configure_ai_tool",
                 R"({"tool":"claude","apiBaseUrl":" https://gw.example.com/ \t","apiKey":"  sk-abc\u3000"})");
  auto settings = fx.home() / ".claude" / "settings.json";
  EXPECT_EQ(r, (json::Json{{"path", settings.string()}, {"backup_path", nullptr}, {"message", "Claude Code 配置完成。"}}));
  EXPECT_EQ(test::read_text(settings),
            "{\n  \"env\": {\n" + env_block("    ", "sk-abc", "https://gw.example.com") +
                "  },\n  \"language\": \"Chinese\"\n}\n");
  EXPECT_MODE(settings, 0600u);
  EXPECT_EQ(fx.calls_of("setx"), setx_calls("sk-abc", "https://gw.example.com", 10));
  // Has to be checked before the second run below, which finds a settings file in place and so has
  // something to back up.
  EXPECT_FALSE(std::filesystem::exists(fx.backups()));
  // Result members in their order, backup_path written as null.
  auto raw = fx.run("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":"","apiKey":"k"})");
  // Looks at the raw text because comparing parsed objects need not show member order. Members
  // written in sorted order would begin with "backup_path".
  EXPECT_TRUE(raw.out.starts_with("{\"path\":")) << raw.out;
}

// Covers the merge rules in one file: ANTHROPIC_MODEL is replaced although it held a number,
// MY_VAR and the unrelated members survive, and an existing language stays "English" instead of
// becoming "Chinese". The result is written with sorted keys, capitals first, and a two-space
// indent, so the one-line original comes out reformatted.
TEST(ConfigureClaude, MergesIntoExistingSettingsAfterBackingThemUp) {
  ToolsFixture fx({"where", "setx"});
  auto settings = fx.home() / ".claude" / "settings.json";
  const std::string original =
      "{\"zeta\": {\"b\": 1, \"a\": [true, null]}, \"language\": \"English\", "
      "\"env\": {\"ANTHROPIC_MODEL\": 5, \"MY_VAR\": \"x\"}, \"Alpha\": 1.5}";
  test::write_text(settings, original);
#ifndef _WIN32
  ::chmod(settings.c_str(), 0640);
#endif
  auto r = fx.ok("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":"https://gw.example.com","apiKey":"sk-new"})");

  std::string env = env_block("    ", "sk-new", "https://gw.example.com");
  // MY_VAR sorts after the gateway's names, so the last line of the block needs a comma here.
  env.replace(env.rfind('\n'), 1, ",\n");
  EXPECT_EQ(test::read_text(settings),
            "{\n  \"Alpha\": 1.5,\n  \"env\": {\n" + env + "    \"MY_VAR\": \"x\"\n  },\n  \"language\": \"English\",\n"
            "  \"zeta\": {\n    \"a\": [\n      true,\n      null\n    ],\n    \"b\": 1\n  }\n}\n");
  EXPECT_MODE(settings, 0600u);  // it holds the key now: group access is taken away
  ASSERT_TRUE(r.at("backup_path").is_string());
  // The backup is compared byte for byte with the one-line original, which shows that it is a copy
  // of the file and not JSON that was parsed and written again.
  EXPECT_EQ(test::read_text(r.at("backup_path").get<std::string>()), original);
  EXPECT_TRUE(r.at("backup_path").get<std::string>().starts_with((fx.backups() / "claude-").string()));
}

#ifndef _WIN32
// A file that receives the key ends owner-only whatever mode an editor left it with; the owner's
// own bits stay (a file the owner made read-only is written as before and stays read-only). The
// message says so only when access was taken away. Backups stay owner-only in an owner-only folder.
TEST(ConfigureAccess, KeyFilesEndOwnerOnly) {
  // The expected mode is the earlier one with the group and other bits cleared: 0755 becomes 0700,
  // and 0444 becomes 0400 rather than 0600.
  struct Case {
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {{0644, 0600}, {0664, 0600}, {0640, 0600}, {0604, 0600}, {0600, 0600},
                        {0400, 0400}, {0444, 0400}, {0755, 0700}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // Decides whether the notice is expected. For 0600 and 0400 nothing changes, and the message
    // must then end after its first sentence.
    const bool narrowed = c.before != c.after;
    {
      // A new fixture for each mode and tool keeps backups of an earlier case out of the count
      // below.
      ToolsFixture fx({"where", "setx"});
      auto settings = fx.home() / ".claude" / "settings.json";
      test::write_text(settings, "{}");
      ::chmod(settings.c_str(), c.before);
      auto r = fx.ok("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":"https://gw","apiKey":"sk-1"})");
      EXPECT_EQ(r.at("message"),
                std::string("Claude Code 配置完成。") + (narrowed ? " 已取消其他用户对 settings.json 的访问权限。" : ""));
      EXPECT_MODE(settings, c.after);
      // Proves that the key really reached the file. For the read-only modes the mode check alone
      // would also pass if the write had been skipped.
      EXPECT_NE(test::read_text(settings).find("sk-1"), std::string::npos);
      // ASSERT leaves the test at once when the count is wrong, so index 0 below is never read
      // from an empty vector.
      ASSERT_EQ(backup_files(fx).size(), 1u);
      EXPECT_MODE(backup_files(fx)[0], 0600u);
      EXPECT_MODE(fx.backups(), 0700u);
    }
    {
      ToolsFixture fx({"where"});
      auto config = fx.home() / ".codex" / "config.toml";
      auto auth = fx.home() / ".codex" / "auth.json";
      test::write_text(config, "x = 1\n");
      test::write_text(auth, "{}");
      ::chmod(config.c_str(), c.before);
      ::chmod(auth.c_str(), c.before);
      // Codex keeps the key in two files, as experimental_bearer_token in config.toml and as
      // OPENAI_API_KEY in auth.json, so both are narrowed and both are named in one notice.
      auto r = fx.ok("configure_ai_tool", R"({"tool":"codex","apiBaseUrl":"https://gw","apiKey":"sk-1"})");
      EXPECT_EQ(r.at("message"),
                std::string("Codex CLI 配置完成。") + (narrowed ? " 已取消其他用户对 config.toml、auth.json 的访问权限。" : ""));
      EXPECT_MODE(config, c.after);
      EXPECT_MODE(auth, c.after);
      // Checks the modes of whatever backups exist and sets no number, so an empty folder would
      // pass here; EditsTheUserFileAndReplacesAuth checks that there are two.
      for (const auto& b : backup_files(fx)) EXPECT_MODE(b, 0600u);
    }
  }
  // Only the file that was open to others is named.
  ToolsFixture fx({"where"});
  auto auth = fx.home() / ".codex" / "auth.json";
  auto config = fx.home() / ".codex" / "config.toml";
  test::write_text(config, "");
  test::write_text(auth, "{}");
  ::chmod(config.c_str(), 0600);
  ::chmod(auth.c_str(), 0644);
  EXPECT_EQ(fx.ok("configure_ai_tool", R"({"tool":"codex","apiBaseUrl":"https://gw","apiKey":"sk-1"})").at("message"),
            "Codex CLI 配置完成。 已取消其他用户对 auth.json 的访问权限。");
  EXPECT_MODE(auth, 0600u);
}
#endif

// 18446744073709551615 is the largest unsigned 64-bit value and 18446744073709551616 the first
// beyond it; a reader that falls back to double would lose digits of the longer ones. Only
// integers keep their spelling: 1e2 is a floating-point number and comes back as 100.0. The byte
// order mark must stay in front of the opening brace.
TEST(ConfigureClaude, KeepsAByteOrderMarkAndIntegersBeyond64Bits) {
  ToolsFixture fx({"where", "setx"});
  auto settings = fx.home() / ".claude" / "settings.json";
  test::write_text(settings,
                   "\xEF\xBB\xBF{\"long\": -123456789012345678901234567890, \"env\": {}, \"big\": 18446744073709551616, "
                   "\"max\": 18446744073709551615, \"list\": [1e2, 99999999999999999999]}");
  fx.ok("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":"https://gw.example.com","apiKey":"sk-new"})");
  EXPECT_EQ(test::read_text(settings),
            "\xEF\xBB\xBF{\n  \"big\": 18446744073709551616,\n  \"env\": {\n" +
                env_block("    ", "sk-new", "https://gw.example.com") +
                "  },\n  \"language\": \"Chinese\",\n  \"list\": [\n    100.0,\n    99999999999999999999\n  ],\n"
                "  \"long\": -123456789012345678901234567890,\n  \"max\": 18446744073709551615\n}\n");
}

// Writing settings.json is what decides success; a failed setx only adds a sentence to the
// message. The variables are therefore set after the file is written, and the command must not
// turn this failure into an error.
TEST(ConfigureClaude, SetxFailingAtTheThirdEntryStillSucceeds) {
  ToolsFixture fx({"where", "setx"});
  // ANTHROPIC_BASE_URL is the third name in the table. The failed call is recorded too, so three
  // calls are expected and the remaining seven names are not tried.
  fx.script("setx").when({"ANTHROPIC_BASE_URL"}).exit(1);
  auto r = fx.ok("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":"https://gw","apiKey":"sk-1"})");
  EXPECT_EQ(r.at("message"),
            "Claude Code 配置完成。 用户环境变量同步未完成：写入 Claude Code 用户环境变量失败：ANTHROPIC_BASE_URL");
  EXPECT_EQ(fx.calls_of("setx"), setx_calls("sk-1", "https://gw", 3));
  EXPECT_TRUE(std::filesystem::exists(fx.home() / ".claude" / "settings.json"));

  // No setx at all: the system's text for the failed start.
  ToolsFixture none({"where"});
  auto r2 = none.ok("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":"https://gw","apiKey":"sk-1"})");
  EXPECT_EQ(r2.at("message"), "Claude Code 配置完成。 用户环境变量同步未完成：写入 Claude Code 用户环境变量失败：" +
                                  test::program_not_found_text());
}

// Settings that cannot be merged are refused rather than replaced. An empty file counts as
// damaged, unlike an absent one, and an env of null counts as a wrong type, not as absent. In the
// last row, 2 followed by 308 zeros is 2e308, above the largest double of about 1.8e308.
TEST(ConfigureClaude, DamagedSettingsAreLeftUntouched) {
  struct Case {
    std::string content;
    std::string text_prefix;
  };
  const Case cases[] = {
      {"", "解析 JSON 配置失败："},
      {"{\"a\":1,}", "解析 JSON 配置失败："},
      {"[]", "JSON 配置根节点必须是对象。"},
      {"{\"env\": \"x\"}", "Claude 配置中的 env 字段格式不正确。"},
      {"{\"env\": null}", "Claude 配置中的 env 字段格式不正确。"},
      {"{\"a\": \"\xff\"}", "读取 JSON 配置失败：stream did not contain valid UTF-8"},
      // A whole number beyond the double range would come back as null.
      {"{\"keep\":2" + std::string(308, '0') + ",\"env\":{}}", "解析 JSON 配置失败：number out of range at line 1 column"},
  };
  for (const auto& c : cases) {
    ToolsFixture fx({"where", "setx"});
    auto settings = fx.home() / ".claude" / "settings.json";
    test::write_text(settings, c.content);
    auto text = fx.fails("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":"","apiKey":"sk-1"})");
    EXPECT_TRUE(text.starts_with(c.text_prefix)) << text;
    // Only prefixes that end in the full-width colon announce a detail, whose wording belongs to
    // the JSON reader. The test asks for some text after the colon without fixing what it says.
    if (c.text_prefix.ends_with("：")) {
      EXPECT_GT(text.size(), c.text_prefix.size()) << "the reader's detail follows";
    }
    EXPECT_EQ(test::read_text(settings), c.content);
    auto backups = backup_files(fx);
    // Also ends the test if no backup was made, before backups[0] is read below.
    ASSERT_EQ(backups.size(), 1u) << "the backup is made before the file is read";
    EXPECT_EQ(test::read_text(backups[0]), c.content);
    // The user variables must not be changed when the settings file was refused; otherwise the two
    // would disagree about the key.
    EXPECT_TRUE(fx.calls_of("setx").empty());
  }
}

// The first call has both a blank key and an unknown tool and gets the key's message, which fixes
// the order of the two checks. Tool names match exactly: "Claude" and "codex-app" are unknown,
// while "codex_app" is a tool. An absent apiKey is caught earlier, as an argument error that names
// the command.
TEST(ConfigureAiTool, KeyAndToolChecks) {
  ToolsFixture fx({"where", "setx"});
  EXPECT_EQ(fx.fails("configure_ai_tool", R"({"tool":"nope","apiBaseUrl":"","apiKey":" \t "})"), "请选择有效的 API 密钥。");
  EXPECT_EQ(fx.fails("configure_ai_tool", R"({"tool":"Claude","apiBaseUrl":"","apiKey":"k"})"), "未知配置目标：Claude");
  EXPECT_EQ(fx.fails("configure_ai_tool", R"({"tool":"codex-app","apiBaseUrl":"","apiKey":"k"})"),
            "未知配置目标：codex-app");
  EXPECT_EQ(fx.fails("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":""})"),
            "invalid args `apiKey` for command `configure_ai_tool`: command configure_ai_tool missing required key apiKey");
  // Checked after all the refusals together: not one of them may have started a program or created
  // the .claude folder.
  EXPECT_TRUE(fx.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(fx.home() / ".claude"));
  // No home directory at all.
  fx.set_env("USERPROFILE", std::nullopt);
  // This call has a valid tool and key, so the home folder is the only thing left to refuse it
  // for.
  EXPECT_EQ(fx.fails("configure_ai_tool", R"({"tool":"codex","apiBaseUrl":"","apiKey":"k"})"), "无法读取用户目录。");
}

namespace {
const std::string kFreshToml =
    "model = \"gpt-5.5\"\n"
    "model_provider = \"quenvara\"\n"
    "openai_base_url = \"https://gw.example.com/v1\"\n"
    "\n"
    "[model_providers.quenvara]\n"
    "name = \"Quenvara\"\n"
    "base_url = \"https://gw.example.com/v1\"\n"
    "wire_api = \"responses\"\n"
    "requires_openai_auth = true\n"
    "experimental_bearer_token = \"sk-c\"\n"
    "supports_websockets = false\n";
// The whole of auth.json, not just the members that matter: it is replaced rather than merged, so
// tests compare the complete text.
const std::string kAuth = "{\n  \"OPENAI_API_KEY\": \"sk-c\",\n  \"auth_mode\": \"apikey\"\n}\n";
}  // namespace

TEST(ConfigureCodex, FreshFilesAndNoRestartForTheCli) {
  ToolsFixture fx({"where", "tasklist", "findstr"});
  fx.script("findstr").exit(0);  // a Codex App is running, but the CLI never restarts it
  auto r = fx.ok("configure_ai_tool", R"({"tool":"codex","apiBaseUrl":"https://gw.example.com//","apiKey":" sk-c "})");
  auto config = fx.home() / ".codex" / "config.toml";
  EXPECT_EQ(r, (json::Json{{"path", config.string()}, {"backup_path", nullptr}, {"message", "Codex CLI 配置完成。"}}));
  EXPECT_EQ(test::read_text(config), kFreshToml);
  EXPECT_EQ(test::read_text(fx.home() / ".codex" / "auth.json"), kAuth);
  EXPECT_MODE(config, 0600u);
  EXPECT_MODE(fx.home() / ".codex" / "auth.json", 0600u);
  // Stronger than looking for taskkill alone: for the CLI the command does not even ask whether
  // the app is running, though tasklist and findstr are there to be called.
  EXPECT_TRUE(fx.calls().empty());
}

// Follows each kind of edit with CRLF line ends. The top-level model is changed in place, while
// the one in [profiles.fast] stays. env_key goes from the provider's table but not from the top
// level. New keys are added at the end of their own section, ahead of the blank line before the
// next header, and take over the CRLF.
TEST(ConfigureCodex, EditsTheUserFileAndReplacesAuth) {
  ToolsFixture fx({"where", "tasklist", "findstr"});
  auto config = fx.home() / ".codex" / "config.toml";
  auto auth = fx.home() / ".codex" / "auth.json";
  const std::string original =
      "\r\n# my settings\r\nmodel = \"o3\"\r\nenv_key = \"OUTSIDE\"\r\n\r\n[profiles.fast]\r\nmodel = \"o4-mini\"\r\n"
      "\r\n[model_providers.quenvara]\r\nbase_url = \"https://old/v1\"\r\nenv_key = \"QUENVARA_KEY\"\r\n"
      "query_params = { a = 1 }\r\n\r\n[mcp_servers.x]\r\ncommand = \"npx\"\r\n\r\n";
  test::write_text(config, original);
  test::write_text(auth, R"({"OPENAI_API_KEY":"old","tokens":{"id":"t"}})");
  auto r = fx.ok("configure_ai_tool", R"({"tool":"codex","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})");
  // Every byte of the user's file stays but the gateway's values, the new lines and env_key.
  EXPECT_EQ(test::read_text(config),
            "\r\n# my settings\r\nmodel = \"gpt-5.5\"\r\nenv_key = \"OUTSIDE\"\r\n"
            "model_provider = \"quenvara\"\r\nopenai_base_url = \"https://gw.example.com/v1\"\r\n"
            "\r\n[profiles.fast]\r\nmodel = \"o4-mini\"\r\n"
            "\r\n[model_providers.quenvara]\r\nbase_url = \"https://gw.example.com/v1\"\r\n"
            "query_params = { a = 1 }\r\nname = \"Quenvara\"\r\nwire_api = \"responses\"\r\n"
            "requires_openai_auth = true\r\nexperimental_bearer_token = \"sk-c\"\r\nsupports_websockets = false\r\n"
            "\r\n[mcp_servers.x]\r\ncommand = \"npx\"\r\n\r\n");
  // The earlier "tokens" member must be gone, since auth.json is written anew and keeps nothing of
  // the old login.
  EXPECT_EQ(test::read_text(auth), kAuth);
  ASSERT_TRUE(r.at("backup_path").is_string());
  EXPECT_EQ(test::read_text(r.at("backup_path").get<std::string>()), original);
  // Both files were backed up, config.toml as "codex" and auth.json as "codex-auth".
  auto list = fx.ok("list_tool_config_backups", R"({"tool":"codex"})");
  ASSERT_EQ(list.size(), 2u);
  // Sets leave the order of the list open, yet still demand two different labels, as equal ones
  // would collapse into one element.
  std::set<std::string> labels = {list[0].at("label"), list[1].at("label")};
  EXPECT_EQ(labels, (std::set<std::string>{"主配置", "认证文件"}));
}

// The provider sits in an inline table, where no [model_providers.quenvara] header can be added
// beside it, as TOML does not allow an inline table to be extended. auth.json is checked as well:
// the edit has to be known to work before either file is written, or the key and the provider
// would not match.
TEST(ConfigureCodex, AFormThatCannotBeEditedInPlaceWritesNothing) {
  ToolsFixture fx({"where", "tasklist", "findstr"});
  auto config = fx.home() / ".codex" / "config.toml";
  auto auth = fx.home() / ".codex" / "auth.json";
  const std::string original = "model = \"o3\"\nmodel_providers = { quenvara = { name = \"Mine\" } }\n";
  test::write_text(config, original);
  test::write_text(auth, R"({"OPENAI_API_KEY":"old"})");
  EXPECT_EQ(fx.fails("configure_ai_tool", R"({"tool":"codex","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})"),
            "Codex 配置中的 model_providers 写法无法自动修改（内联表、表数组或点号键），请改用 "
            "[model_providers.quenvara] 表头后重试。");
  EXPECT_EQ(test::read_text(config), original);
  EXPECT_EQ(test::read_text(auth), R"({"OPENAI_API_KEY":"old"})");
}

// Differs from the Claude settings, where invalid UTF-8 is an error. Here the old bytes survive
// only in the backup, so the backup has to be made first and without decoding them.
TEST(ConfigureCodex, ConfigThatIsNotUtf8IsStartedAfresh) {
  ToolsFixture fx({"where", "tasklist", "findstr"});
  auto config = fx.home() / ".codex" / "config.toml";
  test::write_text(config, "model = \"\xff\"\n");
  auto r = fx.ok("configure_ai_tool", R"({"tool":"codex","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})");
  EXPECT_EQ(test::read_text(config), kFreshToml);
  EXPECT_EQ(test::read_text(r.at("backup_path").get<std::string>()), "model = \"\xff\"\n");
}

// What the parser does not read is left as it is, also valid TOML beyond its limits: once edited,
// Codex's reading of it could not be confirmed.
TEST(ConfigureCodex, AFileThatDoesNotReadAsTomlStaysAsItWas) {
  const std::string not_toml =
      "Codex 配置文件不是有效的 TOML，自动修改无法保证设置生效，已放弃写入，请先修正该文件后重试。";
  // Builds the deep and long cases from one piece; with "[" and "]" 300 times each, for example,
  // it gives an array nested 300 levels deep.
  auto repeat = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The number 1e400 is beyond the range of a double, and two of the cases that hold it also have
  // a line beginning with a bracket that is no table header: one inside a multi-line string, one
  // inside an array. The last four break the grammar itself, with text after a value, a repeated
  // key, an unclosed header and an unclosed string.
  const std::string cases[] = {
      // Valid, but beyond what the parser takes.
      "a = 1e400\ns = \"\"\"\n[x]\n\"\"\"\n",
      "a = 1e400\nx = [\n  [1],\n]\n",
      "a = " + repeat("[", 300) + repeat("]", 300) + "\n",
      "a" + repeat(".a", 1001) + " = 1\n",
      "# " + repeat(".", 1001) + "\nm = 1\n",
      // Not TOML.
      "model = \"o3\" junk\n",
      "model = \"o3\"\nmodel = \"dup\"\n",
      "[t\nx = 1\n",
      "s = \"abc\n",
  };
  for (const auto& content : cases) {
    // Cut to 60 characters because some cases run to hundreds or thousands; the start is enough to
    // tell them apart.
    SCOPED_TRACE(content.substr(0, 60));
    // Both tools write the same two files and must refuse with the same text. Only codex_app could
    // go on to a restart, which is why the taskkill check matters for it.
    for (const char* tool : {"codex", "codex_app"}) {
      ToolsFixture fx({"where", "tasklist", "findstr", "taskkill"});
      fx.script("findstr").exit(0);  // a running app is not stopped either
      auto config = fx.home() / ".codex" / "config.toml";
      auto auth = fx.home() / ".codex" / "auth.json";
      test::write_text(config, content);
      test::write_text(auth, R"({"OPENAI_API_KEY":"old"})");
      EXPECT_EQ(fx.fails("configure_ai_tool",
                         std::string(R"({"tool":")") + tool + R"(","apiBaseUrl":"https://gw","apiKey":"sk-c"})"),
                not_toml);
      EXPECT_EQ(test::read_text(config), content);
      EXPECT_EQ(test::read_text(auth), R"({"OPENAI_API_KEY":"old"})");
      EXPECT_TRUE(fx.calls_of("taskkill").empty());
    }
  }
}

// findstr has no script here, and the command takes the app as not running. Codex and taskkill are
// provided all the same, so that an unwanted stop or start would be recorded instead of failing
// unnoticed.
TEST(ConfigureCodexApp, NotRunningMeansNothingIsStopped) {
  ToolsFixture fx({"where", "tasklist", "findstr", "taskkill", "Codex"});
  auto r = fx.ok("configure_ai_tool", R"({"tool":"codex_app","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})");
  EXPECT_EQ(r.at("message"), "Codex App 配置完成。");
  EXPECT_EQ(fx.calls_of("tasklist"), (std::vector<std::string>{
                                         "tasklist [/FI] [IMAGENAME eq Codex.exe]",
                                         "tasklist [/FI] [IMAGENAME eq OpenAI Codex.exe]",
                                         "tasklist [/FI] [IMAGENAME eq Codex App.exe]",
                                         "tasklist [/FI] [IMAGENAME eq codex.exe]",
                                     }));
  // Each tasklist is piped into findstr with the image name as the text to look for. The exit code
  // of findstr is the answer: 0 means the name was found, so a script with exit(0) stands for a
  // running app.
  EXPECT_EQ(fx.calls_of("findstr").front(), "findstr [/I] [Codex.exe]");
  EXPECT_TRUE(fx.calls_of("taskkill").empty());
  EXPECT_TRUE(fx.calls_of("Codex").empty());
}

namespace {
// The app runs as codex.exe until taskkill has run.
void app_running_until_killed(const ToolsFixture& fx) {
  // The rule for the file "killed" comes before the one for codex.exe, because after taskkill both
  // conditions hold and the app must then count as gone.
  fx.script("findstr").when_file("killed").exit(1).when({"/I", "codex.exe"}).exit(0);
  // The first taskkill already creates the file, yet the calls for the other image names are still
  // expected: the command goes through its whole list before it looks again.
  fx.script("taskkill").touch("killed").exit(0);
}
}  // namespace

// Goes through the ways to start the app in order of preference: a known install location, the
// AppID from the Start menu, the plain name, and last an error. Each block takes away the means of
// the one before it.
TEST(ConfigureCodexApp, RestartsARunningApp) {
  {
    // Installed at the first location.
    ToolsFixture fx({"where", "tasklist", "findstr", "taskkill", "powershell", "explorer.exe", "Codex"});
    app_running_until_killed(fx);
    auto local = fx.root() / "local";
    test::place_fake(local / "Programs" / "Codex" / "Codex.exe");
    // An empty file at the second location: if it were chosen instead of the first, no call named
    // "Codex" could be recorded from it.
    test::write_text(local / "Programs" / "OpenAI Codex" / "Codex.exe", "");
    fx.set_env("LOCALAPPDATA", local.string());
    auto r = fx.ok("configure_ai_tool", R"({"tool":"codex_app","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})");
    EXPECT_EQ(r.at("message"), "Codex App 配置完成。 已重启 Codex App。");
    EXPECT_EQ(fx.calls_of("taskkill"), (std::vector<std::string>{
                                           "taskkill [/F] [/T] [/IM] [Codex.exe]",
                                           "taskkill [/F] [/T] [/IM] [OpenAI Codex.exe]",
                                           "taskkill [/F] [/T] [/IM] [Codex App.exe]",
                                           "taskkill [/F] [/T] [/IM] [codex.exe]",
                                       }));
    // The app is started without waiting for it to end, so its record may appear after the command
    // has returned; wait_for_call allows for that, where calls_of could look too early.
    EXPECT_EQ(fx.wait_for_call("Codex"), (std::vector<std::string>{"Codex"}));
    // The one at the first location, not the one on PATH.
    auto started = fx.command_lines();
    // Needed before back(), which is undefined on an empty vector.
    ASSERT_FALSE(started.empty());
    EXPECT_NE(started.back().find((std::filesystem::path("Programs") / "Codex" / "Codex.exe").string()),
              std::string::npos)
        << started.back();
    // The AppID is looked up only when no known location holds the program.
    EXPECT_TRUE(fx.calls_of("powershell").empty());
    EXPECT_EQ(test::read_text(fx.home() / ".codex" / "config.toml"), kFreshToml);
  }
  {
    // No known location: the Start menu's AppID through explorer.exe.
    ToolsFixture fx({"where", "tasklist", "findstr", "taskkill", "powershell", "explorer.exe", "Codex"});
    app_running_until_killed(fx);
    // The output starts with an empty line, and the AppID has blanks around it and another line
    // after it. The expected call shows that the first line with text is taken, trimmed, and the
    // rest ignored.
    fx.script("powershell").out("\r\n OpenAI.Codex_abc!App \r\nother\r\n");
    auto r = fx.ok("configure_ai_tool", R"({"tool":"codex_app","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})");
    EXPECT_EQ(r.at("message"), "Codex App 配置完成。 已重启 Codex App。");
    EXPECT_EQ(fx.wait_for_call("explorer"),
              (std::vector<std::string>{"explorer [shell:AppsFolder\\OpenAI.Codex_abc!App]"}));
    EXPECT_TRUE(fx.calls_of("Codex").empty());
  }
  {
    // No AppID either: the name "Codex", as `start "" Codex` would find it.
    ToolsFixture fx({"where", "tasklist", "findstr", "taskkill", "powershell", "explorer.exe", "Codex"});
    app_running_until_killed(fx);
    // The word goes to the error stream and the exit code is 1, so text from that stream must not
    // be mistaken for an AppID.
    fx.script("powershell").err("AppID\n").exit(1);
    auto r = fx.ok("configure_ai_tool", R"({"tool":"codex_app","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})");
    EXPECT_EQ(r.at("message"), "Codex App 配置完成。 已重启 Codex App。");
    EXPECT_EQ(fx.wait_for_call("Codex"), (std::vector<std::string>{"Codex"}));
  }
  {
    // Nothing to start it with.
    ToolsFixture fx({"where", "tasklist", "findstr", "taskkill"});
    app_running_until_killed(fx);
    // The restart comes last, and here its failure fails the whole command, unlike a failed setx
    // for Claude, which only adds to the message.
    EXPECT_EQ(fx.fails("configure_ai_tool", R"({"tool":"codex_app","apiBaseUrl":"","apiKey":"sk-c"})"),
              "启动 Codex App 失败：" + test::program_not_found_text());
  }
}

TEST(ConfigureCodexApp, StartsTheAppWhateverItsFolderIsCalled) {
  // Profile folders whose names cmd reads as syntax (Windows allows & ^ % ( ) ! , ; = in names);
  // few, since each restart takes many program starts, which are slow under Wine.
  const std::string users[] = {"R&D", "a^b x%QV_X%y (dev)", "50% !USERNAME! ;,="};
  for (const auto& user : users) {
    SCOPED_TRACE(user);
    // No Codex on PATH and neither powershell nor explorer.exe: a recorded "Codex" can only come
    // from the program inside the oddly named folder.
    ToolsFixture fx({"where", "tasklist", "findstr", "taskkill"});
    app_running_until_killed(fx);
    auto local = fx.root() / user / "AppData" / "Local";
    test::place_fake(local / "Programs" / "Codex" / "Codex.exe");
    fx.set_env("LOCALAPPDATA", local.string());
    // Gives %QV_X% a value. If the path passed through a shell that expands it, it would name a
    // folder that does not exist and the start would fail.
    fx.set_env("QV_X", "expanded");
    auto r = fx.ok("configure_ai_tool", R"({"tool":"codex_app","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})");
    EXPECT_EQ(r.at("message"), "Codex App 配置完成。 已重启 Codex App。");
    EXPECT_EQ(fx.wait_for_call("Codex"), (std::vector<std::string>{"Codex"})) << "the app was started";
  }
}

TEST(ConfigureCodexApp, AStartThatFailsIsReported) {
  ToolsFixture fx({"where", "tasklist", "findstr", "taskkill"});
  app_running_until_killed(fx);
  auto local = fx.root() / "local";
  // The file is found at the first known location but cannot be run. The command must report that
  // rather than go on to another way of starting the app.
  test::write_text(local / "Programs" / "Codex" / "Codex.exe", "not a program");
  fx.set_env("LOCALAPPDATA", local.string());
  auto text = fx.fails("configure_ai_tool", R"({"tool":"codex_app","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})");
  EXPECT_TRUE(text.starts_with("启动 Codex App 失败：")) << text;
  EXPECT_GT(text.size(), std::string("启动 Codex App 失败：").size()) << "the system's reason follows";
  EXPECT_EQ(test::read_text(fx.home() / ".codex" / "config.toml"), kFreshToml) << "the files stay written";
}

// findstr keeps reporting a match even after taskkill, so the command waits out its full time and
// then gives up. The lower bound shows that it really waits, the upper one that it does not wait
// without end.
TEST(ConfigureCodexApp, GivesUpWhenTheAppKeepsRunning) {
  const char* args = R"({"tool":"codex_app","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})";
  // What one configuration with four `tasklist | findstr` runs takes on this machine (under Wine
  // each program start takes a good part of a second): the wait may overrun its six seconds by
  // the few runs that are under way when it ends.
  auto began = std::chrono::steady_clock::now();
  // Without a findstr script the app counts as not running, so this run has one round of checks
  // and no waiting.
  ToolsFixture probe({"where", "tasklist", "findstr"});
  probe.ok("configure_ai_tool", args);
  const auto one_round = std::chrono::steady_clock::now() - began;

  ToolsFixture fx({"where", "tasklist", "findstr", "taskkill", "Codex"});
  fx.script("findstr").exit(0);
  began = std::chrono::steady_clock::now();
  EXPECT_EQ(fx.fails("configure_ai_tool", args), "Codex App 正在运行，但无法完全关闭，请手动退出后重试。");
  auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, std::chrono::seconds(6));
  // The allowance grows with the machine: if one round takes 0.5 s, the limit is 10 + 4 * 0.5 = 12
  // seconds.
  EXPECT_LT(waited, std::chrono::seconds(10) + 4 * one_round);
  // One call for each image name: the stop is attempted once, and the waiting only repeats the
  // checks.
  EXPECT_EQ(fx.calls_of("taskkill").size(), 4u);
  EXPECT_TRUE(fx.calls_of("Codex").empty()) << "nothing was started";
  // The files were written before the restart.
  EXPECT_EQ(test::read_text(fx.home() / ".codex" / "config.toml"), kFreshToml);
  EXPECT_EQ(test::read_text(fx.home() / ".codex" / "auth.json"), kAuth);
}

// Viewing returns the text as stored, CRLF included, and codex and codex_app show the same file. A
// folder without config.toml gets the hint to create one, not a read error.
TEST(ViewToolConfig, PathsAndTexts) {
  ToolsFixture fx;
  EXPECT_EQ(fx.fails("view_tool_config", R"({"tool":"Claude"})"), "未知配置目标：Claude");
  std::filesystem::create_directories(fx.home() / ".codex");
  EXPECT_EQ(fx.fails("view_tool_config", R"({"tool":"codex"})"), "还没有配置文件，请先点击「一键配置」生成。");
  auto config = fx.home() / ".codex" / "config.toml";
  test::write_text(config, "a = 1\r\n");
  auto codex = fx.ok("view_tool_config", R"({"tool":"codex"})");
  EXPECT_EQ(codex, (json::Json{{"path", config.string()}, {"content", "a = 1\r\n"}}));
  EXPECT_EQ(fx.ok("view_tool_config", R"({"tool":"codex_app"})"), codex);
  test::write_text(config, "a = \"\xb2\xe2\"\n");
  EXPECT_EQ(fx.fails("view_tool_config", R"({"tool":"codex"})"), "读取配置文件失败：stream did not contain valid UTF-8");
  EXPECT_EQ(fx.fails("view_tool_config", R"({})"),
            "invalid args `tool` for command `view_tool_config`: command view_tool_config missing required key tool");
  // HOMEDRIVE and HOMEPATH are joined as they are.
  test::write_text(config, "a = 1\n");
  // The fallback is used only once USERPROFILE is gone. The fixture's root followed by "/home"
  // leads to the same home folder, so the same config.toml must be found.
  fx.set_env("USERPROFILE", std::nullopt);
  fx.set_env("HOMEDRIVE", fx.root().string());
  fx.set_env("HOMEPATH", "/home");
  // Compared as paths: the drive and path values are joined as they are, separators included.
  EXPECT_EQ(std::filesystem::path(fx.ok("view_tool_config", R"({"tool":"codex"})").at("path").get<std::string>()), config);
  fx.set_env("HOMEPATH", std::nullopt);
  // HOMEDRIVE is still set here: one half of the pair is not enough to make a home folder.
  EXPECT_EQ(fx.fails("view_tool_config", R"({"tool":"codex"})"), "无法读取用户目录。");
}

// The content is stored without being checked as JSON, so a user can save a half-finished file.
// The folder is created when needed, and empty content is a valid save that leaves an empty file.
TEST(UpdateToolConfig, WritesExactlyAndBacksUpFirst) {
  ToolsFixture fx;
  auto settings = fx.home() / ".claude" / "settings.json";
  auto r = fx.ok("update_tool_config", R"({"tool":"claude","content":"not json {\r\n"})");
  EXPECT_EQ(r, (json::Json{{"path", settings.string()}, {"content", "not json {\r\n"}}));
  EXPECT_EQ(test::read_text(settings), "not json {\r\n");
  EXPECT_FALSE(std::filesystem::exists(fx.backups())) << "nothing to back up yet";

  // Two quick saves: each earlier content survives in its own backup.
  fx.ok("update_tool_config", R"({"tool":"claude","content":"second"})");
  fx.ok("update_tool_config", R"({"tool":"claude","content":""})");
  EXPECT_EQ(test::read_text(settings), "");
  auto backups = backup_files(fx);
  // Three saves make two backups: the first had no earlier file, the second keeps "not json {\r\n"
  // and the third keeps "second". The final empty text exists only in settings.json.
  ASSERT_EQ(backups.size(), 2u);
  // Compared as a set because the order of names for backups made so close together is not what is
  // being tested.
  std::set<std::string> kept = {test::read_text(backups[0]), test::read_text(backups[1])};
  EXPECT_EQ(kept, (std::set<std::string>{"not json {\r\n", "second"}));

  // codex_app backs config.toml up under its own kind.
  test::write_text(fx.home() / ".codex" / "config.toml", "x");
  fx.ok("update_tool_config", R"({"tool":"codex_app","content":"y"})");
  fx.ok("update_tool_config", R"({"tool":"codex","content":"z"})");
  auto list = fx.ok("list_tool_config_backups", R"({"tool":"codex"})");
  // The two Claude backups made above are in the same folder; a count of 2 shows that the list for
  // codex leaves them out but includes those made for codex_app.
  ASSERT_EQ(list.size(), 2u);
  std::set<std::string> kinds;
  for (const auto& e : list) {
    std::string id = e.at("id");
    // The longer prefix is tested first: cutting at the first "-" would turn "codex-app-" into
    // "codex" as well, and the two kinds would look the same.
    kinds.insert(id.starts_with("codex-app-") ? "codex-app" : id.substr(0, id.find('-')));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"codex-app", "codex"})) << list.dump();
}
