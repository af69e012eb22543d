// What the configuration commands refuse at once without touching anything: something other than
// a regular file in place of a configuration file, and a file far larger than any configuration
// file. Through the command driver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tools_fixture.hpp"

using namespace qv;
using test::ToolsFixture;

namespace {

const char* kCodex = R"({"tool":"codex","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})";
const char* kClaude = R"({"tool":"claude","apiBaseUrl":"https://gw.example.com","apiKey":"sk-c"})";
constexpr std::uintmax_t kLimit = 4u << 20;

std::string not_regular(const std::filesystem::path& p) {
  return p.string() + " 不是普通文件（可能是管道或设备），无法读取，已停止操作。";
}
std::string too_large(const std::filesystem::path& p) { return p.string() + " 大于 4 MiB，不像是配置文件，已停止操作。"; }

std::string meta(const std::string& label, const std::filesystem::path& original, const std::string& created) {
  json::Json m = {{"label", label}, {"original_path", original.string()}, {"created_at", std::stoull(created)}};
  return m.dump();
}

std::size_t backup_count(const ToolsFixture& fx) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(fx.backups(), ec)) n += e.path().extension() == ".bak";
  return n;
}

}  // namespace

namespace {

// One command whose configuration file is replaced by something it must refuse.
struct GuardCase {
  const char* name;
  std::string command;
  std::string args;
  std::filesystem::path home_file;  // under the home folder
};

std::vector<GuardCase> guard_cases() {
  const std::filesystem::path settings = std::filesystem::path(".claude") / "settings.json";
  const std::filesystem::path config = std::filesystem::path(".codex") / "config.toml";
  const std::filesystem::path auth = std::filesystem::path(".codex") / "auth.json";
  return {
      {"view", "view_tool_config", R"({"tool":"codex"})", config},
      {"save codex", "update_tool_config", R"({"tool":"codex_app","content":"x = 1\n"})", config},
      {"save claude", "update_tool_config", R"({"tool":"claude","content":"{}"})", settings},
      {"configure claude", "configure_ai_tool", kClaude, settings},
      {"configure codex: config.toml", "configure_ai_tool", kCodex, config},
      {"configure codex: auth.json", "configure_ai_tool", kCodex, auth},
      {"back up codex: auth.json", "create_tool_config_backup", R"({"tool":"codex"})", auth},
      {"back up claude", "create_tool_config_backup", R"({"tool":"claude"})", settings},
      {"restore onto it", "restore_tool_config_backup", R"({"tool":"codex","backupId":"codex-7.bak"})", config},
      {"restore from it", "restore_tool_config_backup", R"({"tool":"codex","backupId":"codex-9.bak"})",
       std::filesystem::path(".quenvara-monitor") / "backups" / "codex-9.bak"},
  };
}

// The other files of the case, regular and small, to see that none of them changes.
std::vector<std::filesystem::path> tool_files() {
  return {std::filesystem::path(".claude") / "settings.json", std::filesystem::path(".codex") / "config.toml",
          std::filesystem::path(".codex") / "auth.json"};
}

void place_neighbours(const ToolsFixture& fx, const std::filesystem::path& except) {
  for (const auto& rel : tool_files()) {
    if (rel != except) test::write_text(fx.home() / rel, "{}");
  }
  test::write_text(fx.backups() / "codex-7.bak", "x = 7\n");
}

void expect_neighbours_unchanged(const ToolsFixture& fx, const std::filesystem::path& except) {
  for (const auto& rel : tool_files()) {
    if (rel != except) {
      EXPECT_EQ(test::read_text(fx.home() / rel), "{}") << rel;
    }
  }
  EXPECT_EQ(backup_count(fx), 1u + (except.filename() == "codex-9.bak")) << "no backup was made";
}

}  // namespace

#ifndef _WIN32
namespace {

// After a grace period, opens the FIFO for writing and closes it again until stopped: a command
// that waits on the FIFO then reads an end of file and comes back, instead of hanging the test.
class FifoReleaser {
 public:
  explicit FifoReleaser(std::filesystem::path fifo)
      : thread_([this, fifo] {
          auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (!done_) {
            if (std::chrono::steady_clock::now() > until) {
              int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
              if (fd >= 0) {
                released_ = true;
                ::close(fd);
              }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~FifoReleaser() {
    done_ = true;
    thread_.join();
  }
  bool released() const { return released_; }

 private:
  std::atomic<bool> done_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

bool is_a_fifo(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

TEST(ConfigFileGuards, AFifoIsRefusedAtOnceAndNeverOpened) {
  for (const auto& c : guard_cases()) {
    for (bool linked : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (linked ? ", through a link" : ""));
      ToolsFixture fx({"where", "setx", "tasklist", "findstr"});
      place_neighbours(fx, c.home_file);
      auto file = fx.home() / c.home_file;
      std::filesystem::create_directories(file.parent_path());
      auto fifo = linked ? fx.root() / "elsewhere.fifo" : file;
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      if (linked) std::filesystem::create_symlink(fifo, file);
      FifoReleaser releaser(fifo);
      EXPECT_EQ(fx.fails(c.command, c.args), not_regular(file));
      EXPECT_FALSE(releaser.released()) << "the command waited on the FIFO";
      EXPECT_TRUE(is_a_fifo(fifo));
      EXPECT_EQ(std::filesystem::is_symlink(file), linked);
      expect_neighbours_unchanged(fx, c.home_file);
    }
  }
}
#endif

TEST(ConfigFileGuards, AFileAboveFourMebibytesIsRefusedBeforeItIsRead) {
  for (const auto& c : guard_cases()) {
    SCOPED_TRACE(c.name);
    ToolsFixture fx({"where", "setx", "tasklist", "findstr"});
    place_neighbours(fx, c.home_file);
    auto file = fx.home() / c.home_file;
    test::write_text(file, "");
    std::filesystem::resize_file(file, kLimit + 1);  // sparse where the file system allows
    EXPECT_EQ(fx.fails(c.command, c.args), too_large(file));
    EXPECT_EQ(std::filesystem::file_size(file), kLimit + 1);
    EXPECT_EQ(test::read_text(file), std::string(kLimit + 1, '\0'));
    expect_neighbours_unchanged(fx, c.home_file);
  }
  // Four mebibytes exactly are still a file to back up.
  ToolsFixture fx;
  auto config = fx.home() / ".codex" / "config.toml";
  test::write_text(config, "");
  std::filesystem::resize_file(config, kLimit);
  EXPECT_EQ(fx.ok("create_tool_config_backup", R"({"tool":"codex"})").size(), 1u);
}

TEST(ConfigFileGuards, ARestoreNeverReadsADevice) {
  // A backup whose metadata names a device as its original file. (POSIX: a FIFO of the test's
  // own, since a faulty restore run as root would replace a real device node.)
  ToolsFixture fx;
#ifdef _WIN32
  const std::filesystem::path device = "NUL";
#else
  const std::filesystem::path device = fx.root() / "device";
  ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
  FifoReleaser releaser(device);
#endif
  test::write_text(fx.backups() / "claude-5.bak", "{}");
  test::write_text(fx.backups() / "claude-5.bak.meta.json", meta("claude", device, "5"));
  EXPECT_EQ(fx.fails("restore_tool_config_backup", R"({"tool":"claude","backupId":"claude-5.bak"})"), not_regular(device));
  EXPECT_EQ(backup_count(fx), 1u);
}
