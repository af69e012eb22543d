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
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

using namespace qv;
using namespace qv::updater;
namespace stdfs = std::filesystem;

namespace {

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(42);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A loopback update feed. The feed route answers with whatever the test set last; packages are
// served with or without a length, or cut short.
class FeedServer {
 public:
  enum class Delivery { WithLength, WithoutLength, CutShort, NotFound };

  FeedServer() {
    server_.Get("/api/assistant/version", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_query_ = {req.get_param_value("target"), req.get_param_value("arch"),
                     req.get_param_value("current_version")};
      res.status = feed_status_;
      if (feed_status_ != 204) res.set_content(feed_body_, "application/json");
    });
    server_.Get("/packages/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++package_requests_;
      auto it = packages_.find(req.matches[1]);
      if (it == packages_.end() || delivery_ == Delivery::NotFound) {
        res.status = 404;
        return;
      }
      auto body = std::make_shared<std::string>(it->second);
      switch (delivery_) {
        case Delivery::WithLength:
          res.set_content(*body, "application/zip");
          break;
        case Delivery::WithoutLength:
          res.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
              sink.done();
              return true;
            }
            std::size_t n = std::min<std::size_t>(100000, body->size() - offset);
            sink.write(body->data() + offset, n);
            return true;
          });
          break;
        case Delivery::CutShort:
          res.set_content_provider(body->size(), "application/zip",
                                   [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset >= body->size() / 2) return false;  // drop the connection
                                     sink.write(body->data() + offset, body->size() / 2 - offset);
                                     return true;
                                   });
          break;
        case Delivery::NotFound:
          break;
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FeedServer() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string endpoint() const {
    return base() + "/api/assistant/version?target={{target}}&arch={{arch}}&current_version={{current_version}}";
  }

  void answer(int status, std::string body = {}) {
    std::lock_guard lock(mutex_);
    feed_status_ = status;
    feed_body_ = std::move(body);
  }
  void add_package(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    packages_[name] = std::move(bytes);
  }
  void deliver(Delivery d) {
    std::lock_guard lock(mutex_);
    delivery_ = d;
  }
  int package_requests() {
    std::lock_guard lock(mutex_);
    return package_requests_;
  }
  std::vector<std::string> last_query() {
    std::lock_guard lock(mutex_);
    return last_query_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  int feed_status_ = 204;
  std::string feed_body_;
  std::vector<std::string> last_query_;
  std::map<std::string, std::string> packages_;
  Delivery delivery_ = Delivery::WithLength;
  int package_requests_ = 0;
};

std::string feed_json(const std::string& version, const std::string& url, const std::string& signature) {
  json::Json doc = {{"version", version},
                    {"notes", "测试更新"},
                    {"date", "2025-06-01T08:00:00Z"},
                    {"platforms",
                     {{std::string(current_target()) + "-" + std::string(*current_arch()),
                       {{"url", url}, {"signature", signature}}}}}};
  return doc.dump();
}

struct Recorded {
  std::vector<DownloadEvent> events;
  DownloadObserver observer() {
    return [this](const DownloadEvent& e) { events.push_back(e); };
  }
  std::uint64_t progress_total() const {
    std::uint64_t sum = 0;
    for (const auto& e : events) {
      if (e.kind == DownloadEvent::Kind::Progress) sum += e.chunk_length;
    }
    return sum;
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  Settings settings(std::string public_key) {
    Settings s;
    s.endpoint = feed.endpoint();
    s.public_key = std::move(public_key);
    s.current_version = "0.1.0";
    s.target = std::string(current_target());
    s.arch = std::string(*current_arch());
    s.hand_over = [this](std::string_view package) {
      handed_over.emplace_back(package);
      ++hand_overs;
      return Status{};
    };
    s.can_install = [] { return Status{}; };
    return s;
  }

  FeedServer feed;
  test::ThrowawaySigner signer;
  std::vector<std::string> handed_over;
  std::atomic<int> hand_overs{0};

  // Hand-overs run on the blocking pool; waits until `n` have happened.
  bool await_hand_overs(int n) {
    for (int i = 0; i < 2000 && hand_overs.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return hand_overs.load() == n;
  }
};

}  // namespace

TEST_F(UpdaterTest, AsksWithTheFilledQueryAndReadsTheAnswer) {
  Updater updater(settings(signer.public_key_line()));

  feed.answer(204);
  auto none = updater.check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(feed.last_query(), (std::vector<std::string>{"linux", std::string(*current_arch()), "0.1.0"}));

  feed.answer(200, feed_json("0.1.0", feed.base() + "/packages/p.zip", "sig"));
  auto same = updater.check();
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);

  feed.answer(200, feed_json("0.1.0-rc.9", feed.base() + "/packages/p.zip", "sig"));
  auto older = updater.check();
  ASSERT_TRUE(older) << older.error();
  EXPECT_FALSE(*older);

  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", "sig"));
  auto newer = updater.check();
  ASSERT_TRUE(newer) << newer.error();
  ASSERT_TRUE(*newer);
  EXPECT_EQ((*newer)->version, "0.2.0");
  EXPECT_EQ((*newer)->current_version, "0.1.0");
  EXPECT_EQ((*newer)->notes, "测试更新");
  EXPECT_EQ((*newer)->date, "2025-06-01T08:00:00Z");
}

TEST_F(UpdaterTest, CheckFailuresAreReported) {
  Updater updater(settings(""));
  feed.answer(200, "{\"version\":");
  auto bad = updater.check();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("检查更新失败：更新信息无效：", 0), 0u) << bad.error();

  feed.answer(500, "oops");
  auto status = updater.check();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "检查更新失败：更新服务返回 HTTP 500。");

  Settings nowhere = settings("");
  nowhere.endpoint = "http://127.0.0.1:1/feed";
  auto refused = Updater(nowhere).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("检查更新失败：", 0), 0u) << refused.error();
}

TEST_F(UpdaterTest, DownloadsWithProgressAndVerifies) {
  std::string package = test::make_zip({{"quenvara-assistant", random_bytes(1500000)}});
  feed.add_package("p.zip", package);
  Updater updater(settings(test::base64(signer.public_key_file())));

  for (auto delivery : {FeedServer::Delivery::WithLength, FeedServer::Delivery::WithoutLength}) {
    for (bool prehashed : {true, false}) {
      SCOPED_TRACE(testing::Message() << "length " << (delivery == FeedServer::Delivery::WithLength)
                                      << " prehashed " << prehashed);
      feed.deliver(delivery);
      feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", signer.sign(package, prehashed)));
      auto update = updater.check();
      ASSERT_TRUE(update && *update);
      Recorded rec;
      handed_over.clear();
      auto done = updater.download_and_install((*update)->id, rec.observer());
      ASSERT_TRUE(done) << done.error();
      ASSERT_EQ(handed_over.size(), 1u);
      EXPECT_EQ(handed_over[0], package);

      ASSERT_GE(rec.events.size(), 3u);
      EXPECT_EQ(rec.events.front().kind, DownloadEvent::Kind::Started);
      if (delivery == FeedServer::Delivery::WithLength) {
        EXPECT_EQ(rec.events.front().content_length, package.size());
      } else {
        EXPECT_FALSE(rec.events.front().content_length);
      }
      EXPECT_EQ(rec.events.back().kind, DownloadEvent::Kind::Finished);
      for (std::size_t i = 1; i + 1 < rec.events.size(); ++i) {
        EXPECT_EQ(rec.events[i].kind, DownloadEvent::Kind::Progress);
        EXPECT_GT(rec.events[i].chunk_length, 0u);
      }
      EXPECT_EQ(rec.progress_total(), package.size());
    }
  }
}

TEST_F(UpdaterTest, NothingThatFailsIsHandedOver) {
  std::string package = test::make_zip({{"quenvara-assistant", "new program"}});
  feed.add_package("p.zip", package);
  test::ThrowawaySigner stranger;
  test::ThrowawaySigner relabelled = signer;
  relabelled.key_id[7] ^= 0x80;
  std::string good = signer.sign(package);
  std::string tampered_comment = good;
  tampered_comment.replace(tampered_comment.find("file:package.zip"), 16, "file:other.zip!!");

  struct Case {
    const char* name;
    std::string signature;
    FeedServer::Delivery delivery;
    std::string error;
  };
  const Case cases[] = {
      {"other key", stranger.sign(package), FeedServer::Delivery::WithLength,
       "更新包签名校验失败：签名所用的密钥与内置公钥不符。"},
      {"wrong key id", relabelled.sign(package), FeedServer::Delivery::WithLength,
       "更新包签名校验失败：签名所用的密钥与内置公钥不符。"},
      {"signature of another package", signer.sign(package + "x"), FeedServer::Delivery::WithLength,
       "更新包签名校验失败：安装包与签名不符。"},
      {"tampered trusted comment", tampered_comment, FeedServer::Delivery::WithLength,
       "更新包签名校验失败：签名的可信注释已被改动。"},
      {"garbage signature", "not a signature", FeedServer::Delivery::WithLength,
       "更新包签名校验失败：签名应有四行，实际为 1 行。"},
      {"missing package", good, FeedServer::Delivery::NotFound, "下载更新失败：服务器返回 HTTP 404。"},
      {"cut short", good, FeedServer::Delivery::CutShort, "下载更新失败："},
  };
  Updater updater(settings(signer.public_key_line()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feed.deliver(c.delivery);
    feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", c.signature));
    auto update = updater.check();
    ASSERT_TRUE(update && *update);
    Recorded rec;
    auto done = updater.download_and_install((*update)->id, rec.observer());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().rfind(c.error, 0), 0u) << done.error();
    EXPECT_TRUE(handed_over.empty());
    // No verified package was kept for a later install either.
    auto later = updater.install((*update)->id);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "安装更新失败：更新包尚未下载。");
  }

  // The package of an earlier check is gone once a newer check answered.
  feed.deliver(FeedServer::Delivery::WithLength);
  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", good));
  auto first = updater.check();
  auto second = updater.check();
  ASSERT_TRUE(first && *first && second && *second);
  Recorded rec;
  auto stale = updater.download((*first)->id, rec.observer());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "下载更新失败：这个更新已失效，请重新检查更新。");
  ASSERT_TRUE(updater.download((*second)->id, rec.observer()));
  ASSERT_TRUE(updater.install((*second)->id));
  EXPECT_EQ(handed_over.size(), 1u);
}

TEST_F(UpdaterTest, WithoutAPublicKeyChecksButRefusesToInstall) {
  std::string package = test::make_zip({{"quenvara-assistant", "new program"}});
  feed.add_package("p.zip", package);
  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", signer.sign(package)));
  Updater updater(settings(""));
  auto update = updater.check();
  ASSERT_TRUE(update && *update);
  Recorded rec;
  auto done = updater.download_and_install((*update)->id, rec.observer());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "此版本没有内置更新公钥，无法安装更新。");
  EXPECT_TRUE(rec.events.empty());  // not even downloaded
  EXPECT_TRUE(handed_over.empty());
}

// An installed copy whose folder the user cannot write (a package under /usr): the check and
// the updater run in a child process that, when the tests run as root, first becomes the user
// nobody, since permission bits do not stop root.
namespace {

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as an unprivileged user; returns what it returned.
std::string as_unprivileged_user(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      out = "cannot become nobody";
    } else {
      out = body();
    }
    for (std::size_t done = 0; done < out.size();) {
      ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n(the child did not end normally)";
  return out;
}

class InstalledCopyTest : public UpdaterTest {
 protected:
  void SetUp() override {
    // Root's own folders, as a package leaves them: others may enter but not write. For a test
    // run without root, the folder is made read-only instead.
    ::chmod(dir.path().c_str(), 0755);
    stdfs::create_directories(system_dir);
    stdfs::create_directories(shared_dir);
    for (const auto& d : {system_dir, shared_dir}) stdfs::copy_file("/bin/true", d / "quenvara-assistant");
    ::chmod(shared_dir.c_str(), 0777);
    ::chmod(system_dir.c_str(), ::geteuid() == 0 ? 0755 : 0555);
  }
  void TearDown() override { ::chmod(system_dir.c_str(), 0755); }

  std::string not_writable(const stdfs::path& folder) {
    return "程序所在的文件夹“" + folder.string() +
           "”当前用户无法写入，不能自动替换程序。如果程序是通过系统的软件包安装的，请用软件包管理器更新。";
  }

  test::TempDir dir;
  stdfs::path system_dir = dir / "usr-bin";
  stdfs::path shared_dir = dir / "shared";
};

}  // namespace

TEST_F(InstalledCopyTest, ReplaceableOnlyWhereTheUserCanWrite) {
  struct Case {
    const char* name;
    stdfs::path program;
    std::string result;
  };
  const Case cases[] = {
      {"a folder the user can write", shared_dir / "quenvara-assistant", "ok"},
      {"a folder the user cannot write", system_dir / "quenvara-assistant", not_writable(system_dir)},
      {"no such program", shared_dir / "gone", "找不到程序文件“" + (shared_dir / "gone").string() + "”：No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(as_unprivileged_user([&] {
                auto r = check_replaceable(c.program);
                return r ? std::string("ok") : r.error();
              }),
              c.result);
  }
}

TEST_F(InstalledCopyTest, ChecksForUpdatesButRefusesToInstallBeforeDownloading) {
  std::string package = test::make_zip({{"quenvara-assistant", "new program"}});
  feed.add_package("p.zip", package);
  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", signer.sign(package)));
  const stdfs::path program = system_dir / "quenvara-assistant";

  std::string seen = as_unprivileged_user([&] {
    Settings s = settings(signer.public_key_line());
    s.can_install = [&] { return check_replaceable(program); };
    Updater updater(s);
    std::string out;
    auto update = updater.check();
    out += update ? (*update ? "update " + (*update)->version : std::string("none")) : update.error();
    if (!update || !*update) return out;
    Recorded rec;
    auto both = updater.download_and_install((*update)->id, rec.observer());
    out += "\n" + (both ? std::string("installed") : both.error());
    auto download = updater.download((*update)->id, rec.observer());
    out += "\n" + (download ? std::string("downloaded") : download.error());
    out += "\nevents " + std::to_string(rec.events.size()) + ", hand-overs " + std::to_string(hand_overs.load());
    // Still running, and checking still works.
    auto again = updater.check();
    out += "\n" + (again && *again ? "update " + (*again)->version : std::string("no second check"));
    return out;
  });
  const std::string refused = "安装更新失败：" + not_writable(system_dir);
  EXPECT_EQ(seen, "update 0.2.0\n" + refused + "\n" + refused + "\nevents 0, hand-overs 0\nupdate 0.2.0");
  EXPECT_EQ(feed.package_requests(), 0);
}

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
    if (c.unwritable) EXPECT_EQ(cancelled, cancelled_before + 1);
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

// The real restart: a child process of the test plays the program that hands over. The waiter
// must start the new program only after that child has ended, with no signal blocked or
// ignored; a restart that was set up and dropped runs nothing.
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
    bridge = std::make_unique<shell::Bridge>(std::move(*acl), [](app::CommandRequest) { return false; }, sink);
    for (auto& [name, op] : make_plugin(std::move(s)).operations) bridge->add_operation(name, op);
  }

  // Calls the operation from the main window's page; nothing when no answer came in time.
  std::optional<app::Answer> call(const std::string& name, json::Json args,
                                  std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<app::Answer>>();
    auto future = promise->get_future();
    bridge->handle(name, std::move(args), shell::Caller{"main", "main", true, {1, 1}}, nullptr,
                   app::Responder([promise](app::Answer a) { promise->set_value(std::move(a)); }));
    if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  static std::string text(const app::Answer& a) { return a.value.is_string() ? a.value.get<std::string>() : a.value.dump(); }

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
  EXPECT_EQ(json::dump_compact(found->value),
            R"({"id":)" + std::to_string(found->value["id"].get<std::uint64_t>()) +
                R"(,"version":"0.2.0","current_version":"0.1.0","notes":"测试更新","date":"2025-06-01T08:00:00Z"})");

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
  EXPECT_EQ(sink->messages.front(), R"({"data":{"contentLength":)" + std::to_string(package.size()) + R"(},"event":"Started"})");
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
