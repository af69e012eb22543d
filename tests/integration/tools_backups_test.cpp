// The backup commands through the command driver.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/win32.hpp"
#include "tools_fixture.hpp"

using namespace qv;
using test::ToolsFixture;

namespace {

// Exercises listing, creating, deleting and restoring configuration backups by planting files in
// the fixture's home and backups folders, running a command and comparing its result and the files
// left behind. A backup is named by kind and Unix time, such as codex-200.bak, and may have a
// .meta.json file beside it. Metadata, where present, decides the label and the original path;
// otherwise both follow from the kind in the name. The tools codex and codex_app share one set of
// backups, which covers the kinds codex, codex-app and codex-auth.
std::vector<std::string> ids_of(const json::Json& list) {
  std::vector<std::string> ids;
  for (const auto& e : list) ids.push_back(e.at("id"));
  return ids;
}

// Lists the backup folder as the directory listing gives it.
std::vector<std::string> folder_order(const ToolsFixture& fx) {
  // The order of a directory iterator is unspecified, so it has to be read at run time. The names
  // include metadata files as well as backups.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(fx.backups())) names.push_back(e.path().filename().string());
  return names;
}

// Builds the exact bytes of a metadata file, down to the indent and the last newline. The path
// goes through the JSON writer because Windows paths hold backslashes; the label is inserted as it
// is and must need no escaping. The time is passed as text but ends up as a bare number.
std::string meta(const std::string& label, const std::string& original, const std::string& created_at) {
  return "{\n  \"label\": \"" + label + "\",\n  \"original_path\": " + json::Json(original).dump() + ",\n  \"created_at\": " +
         created_at + "\n}\n";
}

}  // namespace

// The list runs from newest to oldest by the time in the name, whatever the kind: 300, 200, 50.
TEST(ListToolConfigBackups, OrderKindsLabelsAndFallbacks) {
  ToolsFixture fx;
  EXPECT_EQ(fx.ok("list_tool_config_backups", R"({"tool":"claude"})"), json::Json::array());
  EXPECT_EQ(fx.fails("list_tool_config_backups", R"({"tool":"foo"})"), "未知配置目标：foo");

  auto b = fx.backups();
  test::write_text(b / "claude-100.bak", "c");
  test::write_text(b / "codex-200.bak", "abc");
  test::write_text(b / "codex-200.bak.meta.json", meta("codex", "/elsewhere/config.toml", "200"));
  test::write_text(b / "codex-auth-300.bak", "{}");
  test::write_text(b / "codex-app-50.bak", "");
  // Neither this file nor codex.bak, which has no time part, may show up in the list.
  test::write_text(b / "notes.txt", "x");
  test::write_text(b / "codex.bak", "x");

  auto codex = fx.ok("list_tool_config_backups", R"({"tool":"codex"})");
  EXPECT_EQ(ids_of(codex), (std::vector<std::string>{"codex-auth-300.bak", "codex-200.bak", "codex-app-50.bak"}));
  EXPECT_EQ(codex[0].at("label"), "认证文件");
  EXPECT_EQ(codex[1].at("label"), "主配置");
  EXPECT_EQ(codex[2].at("label"), "主配置");
  EXPECT_EQ(codex[0].at("original_path"), (fx.home() / ".codex" / "auth.json").string());
  // The path in the metadata wins over the default config.toml; the two entries without metadata
  // show the defaults.
  EXPECT_EQ(codex[1].at("original_path"), "/elsewhere/config.toml");
  EXPECT_EQ(codex[2].at("original_path"), (fx.home() / ".codex" / "config.toml").string());
  EXPECT_EQ(codex[1].at("size"), 3);
  EXPECT_EQ(codex[1].at("path"), (b / "codex-200.bak").string());
  EXPECT_EQ(fx.ok("list_tool_config_backups", R"({"tool":"codex_app"})"), codex);

  auto claude = fx.run("list_tool_config_backups", R"({"tool":"claude"})");
  // Compares the raw output, which fixes the member order and the spacing that a comparison of
  // parsed values would miss.
  EXPECT_EQ(claude.out, "[{\"id\":\"claude-100.bak\",\"label\":\"Claude 配置\",\"path\":" +
                            json::Json((b / "claude-100.bak").string()).dump() + ",\"original_path\":" +
                            json::Json((fx.home() / ".claude" / "settings.json").string()).dump() +
                            ",\"created_at\":100,\"size\":1}]");

  // Time from a name that holds no number; a metadata label outside the table.
  test::write_text(b / "codex-abc.bak", "");
  test::write_text(b / "codex-app-9.bak", "");
  test::write_text(b / "codex-app-9.bak.meta.json", meta("whatever", "/x", "9"));
  codex = fx.ok("list_tool_config_backups", R"({"tool":"codex"})");
  // The three earlier codex backups plus the two new ones. Time 9 sorts below 50, and a name
  // without a number counts as time 0 and comes last.
  ASSERT_EQ(codex.size(), 5u);
  EXPECT_EQ(codex[3].at("id"), "codex-app-9.bak");
  // A label that isn't a known kind gets the general text, although the file name itself says
  // codex-app.
  EXPECT_EQ(codex[3].at("label"), "配置文件");
  EXPECT_EQ(codex[4].at("id"), "codex-abc.bak");
  EXPECT_EQ(codex[4].at("created_at"), 0);
}

TEST(ListToolConfigBackups, EqualTimesKeepTheFolderOrder) {
  ToolsFixture fx;
  // Each of these names reads as time 7, including "+7" and "07", so the times decide nothing and
  // the sort has to keep equal entries in the order it met them.
  for (const char* id : {"codex-7.bak", "codex-app-7.bak", "codex-auth-7.bak", "codex-+7.bak", "codex-07.bak"}) {
    test::write_text(fx.backups() / id, "");
  }
  std::vector<std::string> expected;
  for (const auto& name : folder_order(fx)) expected.push_back(name);
  EXPECT_EQ(ids_of(fx.ok("list_tool_config_backups", R"({"tool":"codex"})")), expected);
}

TEST(ListToolConfigBackups, OneBadMetadataFailsTheWholeList) {
  // The second text is valid JSON but lacks created_at, which counts as unreadable too. The intact
  // codex-1.bak is not listed either: the command gives an error instead of a partial list.
  for (const char* bad : {"not json", "{\"label\":\"codex\",\"original_path\":\"/x\"}\n"}) {
    ToolsFixture fx;
    test::write_text(fx.backups() / "codex-1.bak", "");
    test::write_text(fx.backups() / "codex-2.bak", "");
    test::write_text(fx.backups() / "codex-2.bak.meta.json", bad);
    auto text = fx.fails("list_tool_config_backups", R"({"tool":"codex"})");
    EXPECT_TRUE(text.starts_with("解析备份信息失败：")) << text;
    // A tool that does not own the broken backup is not affected.
    EXPECT_EQ(fx.ok("list_tool_config_backups", R"({"tool":"claude"})"), json::Json::array());
  }
}

// Creation returns only the backups it has just made, one for each configuration file that exists,
// while the listing also shows the older ones.
TEST(CreateToolConfigBackup, MakesBackupsOfTheFilesThatExist) {
  ToolsFixture fx;
  EXPECT_EQ(fx.fails("create_tool_config_backup", R"({"tool":"codex"})"), "还没有可备份的配置文件，请先完成一键配置。");
  EXPECT_FALSE(std::filesystem::exists(fx.backups())) << "a missing source creates nothing";
  EXPECT_EQ(fx.fails("create_tool_config_backup", R"({"tool":"x"})"), "未知配置目标：x");

  auto config = fx.home() / ".codex" / "config.toml";
  test::write_text(config, "model = 1\n");
  auto made = fx.ok("create_tool_config_backup", R"({"tool":"codex_app"})");
  ASSERT_EQ(made.size(), 1u);
  // The match results below point into this string, and m[1] is still read when the metadata is
  // compared, so id must stay alive and unchanged until then.
  std::string id = made[0].at("id");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(id, m, std::regex("codex-([0-9]+)\\.bak"))) << id << " (kind codex, never codex-app)";
  // The name, the result and the metadata must agree on one time, since the listing can take it
  // from the name alone.
  EXPECT_EQ(made[0].at("created_at"), std::stoull(m[1]));
  EXPECT_EQ(made[0].at("label"), "主配置");
  EXPECT_EQ(made[0].at("original_path"), config.string());
  EXPECT_EQ(made[0].at("size"), 10);
  auto backup = fx.backups() / id;
  EXPECT_EQ(test::read_text(backup), "model = 1\n");
  EXPECT_EQ(test::read_text(backup.string() + ".meta.json"), meta("codex", config.string(), m[1]));
#ifndef _WIN32  // Windows files have no modes
  struct stat st {};
  ::stat(fx.backups().c_str(), &st);
  // Only the owner may enter the folder or read the copies and their metadata; a copied auth.json
  // can hold an API key.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::stat(backup.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat((backup.string() + ".meta.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // Both files, in their order; a second call in the same second keeps the first backups.
  test::write_text(fx.home() / ".codex" / "auth.json", "{}");
  made = fx.ok("create_tool_config_backup", R"({"tool":"codex"})");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(made[0].at("id").get<std::string>().starts_with("codex-"));
  EXPECT_TRUE(made[1].at("id").get<std::string>().starts_with("codex-auth-"));
  auto again = fx.ok("create_tool_config_backup", R"({"tool":"codex"})");
  // One backup from the first call and two from each of the later calls make 5. If a call in the
  // same second reused a name, it would overwrite an earlier copy and the count would be lower.
  EXPECT_EQ(fx.ok("list_tool_config_backups", R"({"tool":"codex"})").size(), 5u);
  EXPECT_NE(again[0].at("id"), made[0].at("id"));
}

#ifndef _WIN32  // symbolic links: POSIX
// A backup time is usable only if the metadata name belonging to it is free as well, and a link in
// that place counts as taken.
TEST(CreateToolConfigBackup, NeverWritesMetadataThroughAPlantedLink) {
  ToolsFixture fx;
  test::write_text(fx.home() / ".claude" / "settings.json", "{}");
  std::filesystem::create_directories(fx.backups());
  auto outside = fx.root() / "outside.txt";
  test::write_text(outside, "keep");
  // Links at the metadata names of the next few seconds, pointing out of the backups folder.
  auto now = static_cast<long long>(std::time(nullptr));
  // Five names, from now - 1 to now + 3, so the command still meets a link if the clock moves on a
  // little before it runs.
  for (long long t = now - 1; t <= now + 3; ++t) {
    std::filesystem::create_symlink(outside, fx.backups() / ("claude-" + std::to_string(t) + ".bak.meta.json"));
  }
  auto made = fx.ok("create_tool_config_backup", R"({"tool":"claude"})");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(test::read_text(outside), "keep");
  auto backup = fx.backups() / made[0].at("id").get<std::string>();
  auto metadata = std::filesystem::path(backup.string() + ".meta.json");
  // is_symlink looks at the entry itself, where reading the file would follow a link.
  EXPECT_FALSE(std::filesystem::is_symlink(metadata));
  EXPECT_EQ(test::read_text(metadata), meta("claude", (fx.home() / ".claude" / "settings.json").string(),
                                            std::to_string(made[0].at("created_at").get<long long>())));
  // With the planted names taken, the command has to move on to a later second, so created_at can
  // lie ahead of the clock.
  EXPECT_GT(made[0].at("created_at").get<long long>(), now + 3);
  // No backup was left behind without its metadata.
  std::size_t baks = 0;
  // Adds 1 for each name ending in .bak; the metadata names end in .json and don't count.
  for (const auto& name : folder_order(fx)) baks += name.ends_with(".bak");
  EXPECT_EQ(baks, 1u);
}
#endif

// The checks run in a fixed order: the characters and ending of the name, its format, whether the
// file exists, whether the tool is known, and last whether the backup belongs to it. The tool foo
// shows this: with ".." it gets the name error, with the absent claude-1.bak the missing file
// error, and only with claude-5.bak the unknown target.
TEST(BackupIds, RefusalsInTheirOrderForDeleteAndRestore) {
  ToolsFixture fx;
  // This file exists, so the refusal of x.bak can only come from its format.
  test::write_text(fx.backups() / "x.bak", "x");
  test::write_text(fx.backups() / "claude-5.bak", "c");
  struct Case {
    const char* tool;
    std::string id;
    const char* text;
  };
  const Case cases[] = {
      {"claude", "", "备份文件名不正确。"},
      {"claude", "..\\\\x.bak", "备份文件名不正确。"},
      {"claude", "sub/claude-1.bak", "备份文件名不正确。"},
      {"claude", "../backups/claude-5.bak", "备份文件名不正确。"},
      {"claude", "C:claude-5.bak", "备份文件名不正确。"},
      {"claude", "claude-1.BAK", "备份文件名不正确。"},
      {"claude", "..", "备份文件名不正确。"},
      {"claude", "claude-5.bak\\u0000", "备份文件名不正确。"},
      {"foo", "..", "备份文件名不正确。"},
      {"claude", "x.bak", "备份文件名格式不正确。"},
      {"claude", "claude-1.bak", "备份文件不存在，可能已被移动或删除。"},
      {"foo", "claude-1.bak", "备份文件不存在，可能已被移动或删除。"},
      {"foo", "claude-5.bak", "未知配置目标：foo"},
      {"codex", "claude-5.bak", "该备份不属于当前配置目标。"},
  };
  for (const char* command : {"delete_tool_config_backup", "restore_tool_config_backup"}) {
    for (const auto& c : cases) {
      std::string args = std::string(R"({"tool":")") + c.tool + R"(","backupId":")" + c.id + "\"}";
      EXPECT_EQ(fx.fails(command, args), c.text) << command << " " << args;
    }
  }
  EXPECT_EQ(test::read_text(fx.backups() / "claude-5.bak"), "c");
  // A refused restore must not even create the folder it would have written to.
  EXPECT_FALSE(std::filesystem::exists(fx.home() / ".claude"));
}

TEST(DeleteToolConfigBackup, RemovesTheBackupAndItsMetadata) {
  ToolsFixture fx;
  auto b = fx.backups();
  test::write_text(b / "codex-auth-10.bak", "{}");
  test::write_text(b / "codex-auth-10.bak.meta.json", meta("codex-auth", "/a", "10"));
  test::write_text(b / "codex-20.bak", "m");
  test::write_text(b / "claude-30.bak", "c");
  // Deleting answers with the tool's remaining backups, so the claude file is not among them.
  // Asking as codex_app also shows that it may delete a codex-auth backup.
  auto left = fx.ok("delete_tool_config_backup", R"({"tool":"codex_app","backupId":"codex-auth-10.bak"})");
  EXPECT_EQ(ids_of(left), (std::vector<std::string>{"codex-20.bak"}));
  EXPECT_FALSE(std::filesystem::exists(b / "codex-auth-10.bak"));
  EXPECT_FALSE(std::filesystem::exists(b / "codex-auth-10.bak.meta.json"));
  // Without metadata.
  EXPECT_EQ(fx.ok("delete_tool_config_backup", R"({"tool":"codex","backupId":"codex-20.bak"})"), json::Json::array());
  EXPECT_TRUE(std::filesystem::exists(b / "claude-30.bak"));
}

// A restore first backs up the file it is about to replace, then writes the old content, then
// reads the target back for its answer. Where no target exists yet, it goes ahead without that
// first step.
TEST(RestoreToolConfigBackup, WritesTheFileBackAndKeepsTheCurrentOne) {
  ToolsFixture fx;
  auto b = fx.backups();
  // With metadata: to its original path, creating the folders on the way.
  auto original = fx.root() / "moved" / "deep" / "auth.json";
  test::write_text(b / "codex-auth-10.bak", "{\"OPENAI_API_KEY\":\"old\"}");
  test::write_text(b / "codex-auth-10.bak.meta.json", meta("codex-auth", original.string(), "10"));
  auto view = fx.ok("restore_tool_config_backup", R"({"tool":"codex","backupId":"codex-auth-10.bak"})");
  EXPECT_EQ(view, (json::Json{{"path", original.string()}, {"content", "{\"OPENAI_API_KEY\":\"old\"}"}}));
  EXPECT_EQ(test::read_text(original), "{\"OPENAI_API_KEY\":\"old\"}");

  // Without metadata: to auth.json in .codex; the file it replaces is backed up first.
  auto auth = fx.home() / ".codex" / "auth.json";
  test::write_text(auth, "current");
  test::write_text(b / "codex-auth-20.bak", "restored");
  view = fx.ok("restore_tool_config_backup", R"({"tool":"codex_app","backupId":"codex-auth-20.bak"})");
  EXPECT_EQ(view, (json::Json{{"path", auth.string()}, {"content", "restored"}}));
  bool kept = false;
  // The id of the new backup depends on the clock, so it is looked up by its original path and its
  // content.
  for (const auto& e : fx.ok("list_tool_config_backups", R"({"tool":"codex"})")) {
    if (e.at("original_path") == auth.string() && test::read_text(e.at("path").get<std::string>()) == "current") kept = true;
  }
  EXPECT_TRUE(kept) << "the replaced content is kept in a new backup";
  // Restoring leaves its source in place, so the same backup can be used again.
  EXPECT_TRUE(std::filesystem::exists(b / "codex-auth-20.bak"));

  // A backup that is not UTF-8 replaces the file, then the read-back fails.
  test::write_text(b / "claude-5.bak", "\xff\xfe");
  // These two bytes can't occur in UTF-8. The copy works on raw bytes and succeeds; only the final
  // read needs text, so the command reports an error after the file has changed, and nothing is
  // rolled back.
  EXPECT_EQ(fx.fails("restore_tool_config_backup", R"({"tool":"claude","backupId":"claude-5.bak"})"),
            "读取恢复后的配置失败：stream did not contain valid UTF-8");
  EXPECT_EQ(test::read_text(fx.home() / ".claude" / "settings.json"), "\xff\xfe");
}

TEST(RestoreToolConfigBackup, StopsWhenTheSafetyBackupFails) {
  // The target cannot be copied (it is a folder), so the restore must not go on.
  ToolsFixture fx;
  // Writing a file below it makes target a folder, and the metadata then names that folder as the
  // place to restore to.
  auto target = fx.root() / "target";
  test::write_text(target / "inside.txt", "keep");
  test::write_text(fx.backups() / "claude-5.bak", "old");
  test::write_text(fx.backups() / "claude-5.bak.meta.json", meta("claude", target.string(), "5"));
#ifdef _WIN32
  const std::string folder_error = win::error_text(ERROR_ACCESS_DENIED);
#else
  // 21 is EISDIR, which reading a folder as a file gives on Linux.
  const std::string folder_error = "Is a directory (os error 21)";
#endif
  // The prefix belongs to the backup step, so the command stopped there and never got to writing
  // the target.
  EXPECT_EQ(fx.fails("restore_tool_config_backup", R"({"tool":"claude","backupId":"claude-5.bak"})"),
            "备份配置失败：" + folder_error);
  EXPECT_EQ(test::read_text(target / "inside.txt"), "keep");
}
