// A profile folder named outside ASCII (a Chinese user name) through every file command: each
// path in a result names the same file the test finds under that folder, and each content
// round-trips. On Windows this is the UTF-8 ⇄ UTF-16 path; on POSIX it holds just as well.
#include <gtest/gtest.h>

#include "support/fs.hpp"
#include "tools_fixture.hpp"

using namespace qv;
using test::ToolsFixture;

// The steps build on one another: the settings written first are backed up, overwritten, restored
// from that backup, and then the backup is deleted.
TEST(UnicodeProfile, EveryFileCommandRoundTrips) {
  ToolsFixture fx({"where", "setx"});
  const std::string home = fs::path_to_utf8(fx.root()) + "/用户 张三";
  fx.set_env("USERPROFILE", home);
  // The conversion is explicit because on Windows a path built straight from a narrow string is
  // read in the active code page, not as UTF-8.
  const auto home_path = fs::path_from_utf8(home);
  std::filesystem::create_directories(home_path);
  auto utf8 = [](const std::filesystem::path& p) { return fs::path_to_utf8(p); };
  const auto settings = home_path / ".claude" / "settings.json";
  const auto config = home_path / ".codex" / "config.toml";

  // Only the profile folder exists so far, so the command has to create .claude itself.
  auto configured = fx.ok("configure_ai_tool", R"({"tool":"claude","apiBaseUrl":"https://gw.example.com","apiKey":"sk-1"})");
  EXPECT_EQ(configured.at("path"), utf8(settings));
  EXPECT_TRUE(std::filesystem::exists(settings));

  auto updated = fx.ok("update_tool_config", R"({"tool":"codex","content":"model = \"模型\"\n"})");
  EXPECT_EQ(updated.at("path"), utf8(config));
  EXPECT_EQ(fs::read_file(config).value(), "model = \"模型\"\n");
  auto viewed = fx.ok("view_tool_config", R"({"tool":"codex"})");
  // Viewing must return exactly what the update returned.
  EXPECT_EQ(viewed, updated);

  auto made = fx.ok("create_tool_config_backup", R"({"tool":"claude"})");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].at("original_path"), utf8(settings));
  const std::string backup_id = made[0].at("id");
  const auto backup = fs::path_from_utf8(made[0].at("path").get<std::string>());
  EXPECT_EQ(backup.parent_path(), home_path / ".quenvara-monitor" / "backups");
  EXPECT_EQ(fs::read_file(backup).value(), fs::read_file(settings).value());
  EXPECT_EQ(fx.ok("list_tool_config_backups", R"({"tool":"claude"})"), made);

  // This changes the file so that the restore has something to undo; without it the comparison
  // after the restore would pass even if nothing was written.
  fx.ok("update_tool_config", R"({"tool":"claude","content":"{}"})");
  // The id is spliced into the JSON text unescaped, which works only while ids hold no quotes or
  // backslashes.
  auto restored = fx.ok("restore_tool_config_backup", R"({"tool":"claude","backupId":")" + backup_id + "\"}");
  EXPECT_EQ(restored.at("path"), utf8(settings));
  EXPECT_EQ(fs::read_file(settings).value(), fs::read_file(backup).value());

  auto left = fx.ok("delete_tool_config_backup", R"({"tool":"claude","backupId":")" + backup_id + "\"}");
  EXPECT_FALSE(std::filesystem::exists(backup));
  // Other backups may remain; only the deleted id must be gone.
  for (const auto& e : left) EXPECT_NE(e.at("id"), backup_id);
}

TEST(UnicodeProfile, WatchedSitesLiveUnderTheProfile) {
  ToolsFixture fx;
  const std::string home = fs::path_to_utf8(fx.root()) + "/用户 张三";
  fx.set_env("USERPROFILE", home);
  // Both variables name the same folder, so the expected file is the same whichever one is read.
  fx.set_env("HOME", home);
  const auto file = fs::path_from_utf8(home) / ".quenvara-monitor" / "monitor-sites.json";
  // The test does not create the profile folder here, so listing has to create it along with the
  // file.
  auto listed = fx.ok("list_monitor_sites");
  EXPECT_TRUE(std::filesystem::exists(file)) << "the seeded list is saved under the profile";
  auto added = fx.ok("upsert_monitor_site", R"({"input":{"name":"计费","url":"https://example.com"}})");
  EXPECT_EQ(added.size(), listed.size() + 1);
  EXPECT_NE(fs::read_file(file).value().find("计费"), std::string::npos);
  std::string id;
  for (const auto& s : added) {
    if (s.at("name") == "计费") id = s.at("id");
  }
  // Deleting the added site must give back the first list unchanged, order included.
  EXPECT_EQ(fx.ok("delete_monitor_site", R"({"siteId":")" + id + "\"}"), listed);
}
