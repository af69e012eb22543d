// The updater against a loopback feed: the query it sends, the feed's answers, the download
// with its progress events, signature checks, and the Linux hand-over into a temporary install
// folder (the restart and the exit are injected, so the test process keeps running).
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "config/capabilities.hpp"
#include "shell/bridge.hpp"
#include "test_support.hpp"
#include "updater/plugin.hpp"
#include "updater/handover.hpp"
#include "updater/updater.hpp"
#include "updater_test_signing.hpp"

// The Linux hand-over replaces the running executable and restarts it (Windows hands over to an
// installer instead: windows_platform_test.cpp).
#ifndef _WIN32
using namespace qv;
using namespace qv::updater;
namespace stdfs = std::filesystem;

namespace {

struct FakeRestart : PendingRestart {
  std::atomic<int>* released;
  std::atomic<int>* cancelled;
  FakeRestart(std::atomic<int>* r, std::atomic<int>* c) : released(r), cancelled(c) {}
  bool went = false;
  void go() override {
    went = true;
    ++*released;
  }
  ~FakeRestart() override {
    if (!went) ++*cancelled;
  }
};

class HandOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_dir = dir / "install";
    stdfs::create_directories(install_dir);
    installed = install_dir / "quenvara-assistant";
    stdfs::copy_file("/bin/true", installed);
    ::chmod(installed.c_str(), 0750);
    old_bytes = test::read_text(installed);
    new_bytes = test::read_text("/bin/false");
  }

  LinuxHandOver how() {
    LinuxHandOver h;
    h.executable = installed;
    h.prepare_restart = [this](const stdfs::path& exe) -> Result<std::unique_ptr<PendingRestart>> {
      restarted_path = exe;
      return std::unique_ptr<PendingRestart>(std::make_unique<FakeRestart>(&released, &cancelled));
    };
    h.exit_process = [this] { ++exits; };
    return h;
  }

  std::vector<std::string> folder_names() {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(install_dir)) names.push_back(e.path().filename().string());
    return names;
  }

  test::TempDir dir;
  stdfs::path install_dir;
  stdfs::path installed;
  std::string old_bytes;
  std::string new_bytes;
  stdfs::path restarted_path;
  std::atomic<int> released{0};
  std::atomic<int> cancelled{0};
  int exits = 0;
};

}  // namespace

TEST_F(HandOverTest, ReplacesTheInstalledProgramAndRestartsIt) {
  std::string package = test::make_zip({{"bin/", ""}, {"bin/quenvara-assistant", new_bytes}, {"README.txt", "notes"}});
  auto done = hand_over_linux(package, how(), 64 << 20);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(test::read_text(installed), new_bytes);
  struct stat st {};
  ASSERT_EQ(::stat(installed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(folder_names(), std::vector<std::string>{"quenvara-assistant"});  // no temporary file left
  EXPECT_EQ(restarted_path, installed);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(exits, 1);

  // The replaced program runs.
  auto ran = test::run_process({installed.string()});
  EXPECT_EQ(ran.exit_code, 1);  // it is now /bin/false
}

TEST_F(HandOverTest, ASingleFileWithAnotherNameIsTheProgram) {
  auto done = hand_over_linux(test::make_zip({{"app", new_bytes}}), how(), 64 << 20);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(test::read_text(installed), new_bytes);
}

TEST_F(HandOverTest, AFailedHandOverLeavesTheProgramAndRunsNothing) {
  struct Case {
    const char* name;
    std::string package;
    bool unwritable;  // the program's folder refuses the new file
    std::string error;
  };
  const Case cases[] = {
      {"not a zip", "PK\x03\x04 broken", false, "安装包不是有效的 ZIP 文件："},
      {"no program", test::make_zip({{"a.txt", "a"}, {"b.txt", "b"}}), false,
       "安装包中找不到程序文件“quenvara-assistant”。"},
      {"empty program", test::make_zip({{"quenvara-assistant", ""}}), false, "安装包中的程序文件是空的。"},
      {"folder not writable", test::make_zip({{"quenvara-assistant", new_bytes}}), true, "无法替换程序文件："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinuxHandOver h = how();
    if (c.unwritable) {
      // A file where the temporary file's folder should be fails for root too.
      test::write_text(dir / "blocker", "");
      h.executable = dir / "blocker" / "quenvara-assistant";
    }
    int cancelled_before = cancelled;
    auto done = hand_over_linux(c.package, h, 64 << 20);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().rfind(c.error, 0), 0u) << done.error();
    EXPECT_EQ(test::read_text(installed), old_bytes);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"quenvara-assistant"});
    EXPECT_EQ(released, 0);
    EXPECT_EQ(exits, 0);
    if (c.unwritable) {
      EXPECT_EQ(cancelled, cancelled_before + 1);
    }
  }
}

TEST_F(HandOverTest, AFailedRestartSetUpLeavesTheProgram) {
  LinuxHandOver h = how();
  h.prepare_restart = [](const stdfs::path&) -> Result<std::unique_ptr<PendingRestart>> {
    return err("Resource temporarily unavailable (os error 11)");
  };
  auto done = hand_over_linux(test::make_zip({{"quenvara-assistant", new_bytes}}), h, 64 << 20);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "无法准备重新启动：Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(test::read_text(installed), old_bytes);
  EXPECT_EQ(exits, 0);
}

TEST_F(HandOverTest, ACorruptedEntryIsRefused) {
  std::string package = test::make_zip({{"quenvara-assistant", std::string(4096, 'x')}});
  // Flip a byte of the compressed data right after the local header: the checksum must catch it.
  auto header = package.find("quenvara-assistant");
  ASSERT_NE(header, std::string::npos);
  package[header + 18 + 3] ^= 0x55;
  auto done = hand_over_linux(package, how(), 64 << 20);
  ASSERT_FALSE(done);
  EXPECT_EQ(test::read_text(installed), old_bytes);
  EXPECT_EQ(exits, 0);
}
#endif
