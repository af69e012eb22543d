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
#include "expected_json.hpp"
#include "shell/bridge.hpp"
#include "test_support.hpp"
#include "updater/plugin.hpp"
#include "updater/handover.hpp"
#include "updater/updater.hpp"
#include "updater_fixture.hpp"
#include "updater_test_signing.hpp"

using namespace qv;
using namespace qv::updater;
namespace stdfs = std::filesystem;
using test::UpdaterTest;
using test::FeedServer;
using test::feed_json;

// The real restart: a child process of the test plays the program that hands over. The waiter
// must start the new program only after that child has ended, with no signal blocked or
// ignored; a restart that was set up and dropped runs nothing.
#ifndef _WIN32  // the POSIX restart: fork, signals, /bin/sh
TEST(UpdaterRestart, RunsTheProgramOnlyAfterTheProcessEnded) {
  test::TempDir dir;
  auto marker = dir / "marker";
  auto ended = dir / "ended";
  enum class Mode { Order, Signals, Dropped };
  for (Mode mode : {Mode::Order, Mode::Signals, Mode::Dropped}) {
    SCOPED_TRACE(static_cast<int>(mode));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Like the runtime's worker threads: every signal blocked; SIGPIPE ignored.
      sigset_t all;
      sigfillset(&all);
      ::sigprocmask(SIG_BLOCK, &all, nullptr);
      ::signal(SIGPIPE, SIG_IGN);
      std::vector<std::string> argv;
      if (mode == Mode::Signals) {
        // The program writes to its standard output, which it inherits: the marker file.
        int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        argv = {"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"};
      } else {
        argv = {"/bin/sh", "-c",
                "if [ -e '" + ended.string() + "' ]; then echo after; else echo before; fi > '" + marker.string() + "'"};
      }
      auto restart = prepare_restart_after_exit(argv);
      if (!restart) ::_exit(2);
      ::usleep(200 * 1000);  // the waiter must still be waiting
      if (mode == Mode::Dropped) {
        restart->reset();  // reaps the waiter, so there is nothing to wait for afterwards
      } else {
        (*restart)->go();
      }
      test::write_text(ended, "1");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto read_marker = [&] { return stdfs::exists(marker) ? test::read_text(marker) : std::string(); };
    std::string seen = read_marker();
    for (int i = 0; mode != Mode::Dropped && i < 250 && std::count(seen.begin(), seen.end(), '\n') < (mode == Mode::Signals ? 2 : 1); ++i) {
      ::usleep(20 * 1000);
      seen = read_marker();
    }
    switch (mode) {
      case Mode::Order:
        EXPECT_EQ(seen, "after\n");
        break;
      case Mode::Signals:
        EXPECT_EQ(seen, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
        break;
      case Mode::Dropped:
        EXPECT_EQ(seen, "");
        break;
    }
    stdfs::remove(marker);
    stdfs::remove(ended);
  }
}
#endif

// The interface's operations through the shell's bridge: capability check, arguments, the
// answer and the progress channel of the calling page.
namespace {

struct ChannelSink : shell::PageSink {
  std::mutex mutex;
  std::vector<std::string> messages;
  void deliver_event(shell::PageRef, std::uint64_t, std::string) override {}
  void deliver_channel(shell::PageRef, std::uint64_t, std::string json) override {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(json));
  }
};

class UpdaterPluginTest : public UpdaterTest {
 protected:
  void install(Settings s) {
    auto acl = config::resolve_capabilities(config::builtin_permission_manifests(), config::builtin_capabilities());
    ASSERT_TRUE(acl) << acl.error();
    bridge = std::make_unique<shell::Bridge>(std::move(*acl), [](command::CommandRequest) { return false; }, sink);
    for (auto& [name, op] : make_plugin(std::move(s)).operations) bridge->add_operation(name, op);
  }

  // Calls the operation from the main window's page; nothing when no answer came in time.
  std::optional<command::Answer> call(const std::string& name, json::Json args,
                                  std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<command::Answer>>();
    auto future = promise->get_future();
    bridge->handle(name, std::move(args), shell::Caller{"main", "main", true, {1, 1}}, nullptr,
                   command::Responder([promise](command::Answer a) { promise->set_value(std::move(a)); }));
    if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  static std::string text(const command::Answer& a) { return a.value.is_string() ? a.value.get<std::string>() : a.value.dump(); }

  std::shared_ptr<ChannelSink> sink = std::make_shared<ChannelSink>();
  std::unique_ptr<shell::Bridge> bridge;
};

}  // namespace

TEST_F(UpdaterPluginTest, CheckAnswersTheUpdateRecordOrNull) {
  install(settings(signer.public_key_line()));
  feed.answer(204);
  auto none = call("plugin:updater|check", json::Json::object());
  ASSERT_TRUE(none && none->ok) << (none ? text(*none) : "no answer");
  EXPECT_TRUE(none->value.is_null());

  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", "sig"));
  auto found = call("plugin:updater|check", json::Json::object());
  ASSERT_TRUE(found && found->ok) << (found ? text(*found) : "no answer");
  // The id is the one the plugin chose: any unsigned number, taken from the answer.
  auto update = test::ordered(R"({
    "id": 0,
    "version": "0.2.0",
    "current_version": "0.1.0",
    "notes": "测试更新",
    "date": "2025-06-01T08:00:00Z"
  })");
  update["id"] = found->value["id"].get<std::uint64_t>();
  EXPECT_TRUE(test::json_is(json::dump_compact(found->value), update));

  feed.answer(502);
  auto failed = call("plugin:updater|check", json::Json::object());
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(text(*failed), "检查更新失败：更新服务返回 HTTP 502。");
}

TEST_F(UpdaterPluginTest, DownloadAndInstallStreamsProgressToThePage) {
  std::string package = test::make_zip({{"quenvara-assistant", std::string(300000, 'z')}});
  feed.add_package("p.zip", package);
  install(settings(signer.public_key_line()));
  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", signer.sign(package)));
  auto found = call("plugin:updater|check", json::Json::object());
  ASSERT_TRUE(found && found->ok);
  auto id = found->value["id"].get<std::uint64_t>();

  auto bad_args = call("plugin:updater|download_and_install", {{"id", id}});
  ASSERT_TRUE(bad_args);
  EXPECT_EQ(text(*bad_args).rfind("invalid args `onEvent` for command `download_and_install`", 0), 0u) << text(*bad_args);

  // A successful installation hands over and never answers: the process is ending.
  auto none = call("plugin:updater|download_and_install", {{"id", id}, {"onEvent", {{"__qvChannel", 5}}}},
                   std::chrono::milliseconds(300));
  ASSERT_TRUE(await_hand_overs(1));
  EXPECT_FALSE(none);
  EXPECT_EQ(handed_over[0], package);
  std::lock_guard lock(sink->mutex);
  ASSERT_GE(sink->messages.size(), 3u);
  auto started = test::ordered(R"({"data": {"contentLength": 0}, "event": "Started"})");
  started["data"]["contentLength"] = package.size();
  EXPECT_TRUE(test::json_is(sink->messages.front(), started));
  EXPECT_EQ(sink->messages.back(), R"({"event":"Finished"})");
  std::uint64_t total = 0;
  for (std::size_t i = 1; i + 1 < sink->messages.size(); ++i) {
    auto m = json::Json::parse(sink->messages[i]);
    EXPECT_EQ(m["event"], "Progress");
    total += m["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, package.size());
}

TEST_F(UpdaterPluginTest, FailuresComeBackAsTheOperationsText) {
  std::string package = test::make_zip({{"quenvara-assistant", "new"}});
  feed.add_package("p.zip", package);
  feed.deliver(FeedServer::Delivery::WithoutLength);
  install(settings(signer.public_key_line()));
  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", signer.sign("another package")));
  auto found = call("plugin:updater|check", json::Json::object());
  ASSERT_TRUE(found && found->ok);
  auto id = found->value["id"].get<std::uint64_t>();

  auto bad = call("plugin:updater|download_and_install", {{"id", id}, {"onEvent", {{"__qvChannel", 5}}}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(text(*bad), "更新包签名校验失败：安装包与签名不符。");
  EXPECT_TRUE(handed_over.empty());
  {
    std::lock_guard lock(sink->mutex);
    ASSERT_FALSE(sink->messages.empty());
    EXPECT_EQ(sink->messages.front(), R"({"data":{},"event":"Started"})");
  }

  // The separate steps: install refuses before a verified download, then works after one.
  auto early = call("plugin:updater|install", {{"id", id}});
  ASSERT_TRUE(early);
  EXPECT_EQ(text(*early), "安装更新失败：更新包尚未下载。");
  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", signer.sign(package)));
  found = call("plugin:updater|check", json::Json::object());
  ASSERT_TRUE(found && found->ok);
  id = found->value["id"].get<std::uint64_t>();
  auto downloaded = call("plugin:updater|download", {{"id", id}, {"onEvent", {{"__qvChannel", 6}}}});
  ASSERT_TRUE(downloaded && downloaded->ok) << (downloaded ? text(*downloaded) : "no answer");
  EXPECT_TRUE(handed_over.empty());
  EXPECT_FALSE(call("plugin:updater|install", {{"id", id}}, std::chrono::milliseconds(300)));
  EXPECT_TRUE(await_hand_overs(1));

  auto unknown = call("plugin:updater|install", {{"id", "x"}});
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->ok);
}
