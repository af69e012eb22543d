// The updater against a loopback feed: the query it sends, the feed's answers, the download
// with its progress events, signature checks, and an installed copy whose folder the user cannot
// write (checked, never downloaded). The hand-over itself: updater_handover_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#ifndef _WIN32
#include <grp.h>
#endif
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
#include "updater_fixture.hpp"
#include "updater_test_signing.hpp"

using namespace qv;
using namespace qv::updater;
namespace stdfs = std::filesystem;
using test::UpdaterTest;
using test::FeedServer;
using test::Recorded;
using test::feed_json;
using test::random_bytes;

// One updater gets four answers in turn while the running version is 0.1.0. Status 204, the same
// version and an earlier one all count as a successful check without an update; the greater
// version alone yields a record.
TEST_F(UpdaterTest, AsksWithTheFilledQueryAndReadsTheAnswer) {
  Updater updater(settings(signer.public_key_line()));

  feed.answer(204);
  // check() answers on two levels: the outer result is false when the check failed, the inner
  // optional is empty when there is nothing to install. Hence `none` must be true and `*none`
  // false.
  auto none = updater.check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(feed.last_query(), (std::vector<std::string>{std::string(current_target()), std::string(*current_arch()), "0.1.0"}));

  feed.answer(200, feed_json("0.1.0", feed.base() + "/packages/p.zip", "sig"));
  auto same = updater.check();
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(*same);

  // A pre-release sorts before its release, so 0.1.0-rc.9 is older than 0.1.0. Comparing the
  // versions as plain text would put the longer string last and offer a downgrade.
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
  // The status is 200 and the JSON stops after the colon, so the failure has to come from reading
  // the body. The text after the prefix describes the parse error and is left open.
  feed.answer(200, "{\"version\":");
  auto bad = updater.check();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("检查更新失败：更新信息无效：", 0), 0u) << bad.error();

  feed.answer(500, "oops");
  auto status = updater.check();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "检查更新失败：更新服务返回 HTTP 500。");

  Settings nowhere = settings("");
  // No server is expected on loopback port 1, so the connection itself fails. The exact reason
  // depends on the system, which is why the common prefix alone is compared.
  nowhere.endpoint = "http://127.0.0.1:1/feed";
  auto refused = Updater(nowhere).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("检查更新失败：", 0), 0u) << refused.error();
}

// Runs four rounds, with and without a length header and with both signature forms, and checks
// that each hands over the same bytes. 1.5 million random bytes hardly compress, so the package
// stays large enough to arrive in pieces.
TEST_F(UpdaterTest, DownloadsWithProgressAndVerifies) {
  std::string package = test::make_zip({{"quenvara-assistant", random_bytes(1500000)}});
  feed.add_package("p.zip", package);
  // Here the key is the whole key file in base64, while other tests pass just the key line; the
  // updater has to accept both forms.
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
      // The fixture collects each package handed over, so without this the second round would find
      // two entries instead of one.
      handed_over.clear();
      auto done = updater.download_and_install((*update)->id, rec.observer());
      ASSERT_TRUE(done) << done.error();
      ASSERT_EQ(handed_over.size(), 1u);
      EXPECT_EQ(handed_over[0], package);

      ASSERT_GE(rec.events.size(), 3u);
      EXPECT_EQ(rec.events.front().kind, DownloadEvent::Kind::Started);
      // The size in Started is optional: exact when the server announces a length, empty
      // otherwise. A page must not rely on it to show a percentage.
      if (delivery == FeedServer::Delivery::WithLength) {
        EXPECT_EQ(rec.events.front().content_length, package.size());
      } else {
        EXPECT_FALSE(rec.events.front().content_length);
      }
      EXPECT_EQ(rec.events.back().kind, DownloadEvent::Kind::Finished);
      // Checks what lies between the first and the last event: with five events, indexes 1 to 3.
      // The size check above guarantees at least one such event.
      for (std::size_t i = 1; i + 1 < rec.events.size(); ++i) {
        EXPECT_EQ(rec.events[i].kind, DownloadEvent::Kind::Progress);
        EXPECT_GT(rec.events[i].chunk_length, 0u);
      }
      // The pieces must add up to the package exactly, so none is dropped or reported twice, even
      // when no length was announced.
      EXPECT_EQ(rec.progress_total(), package.size());
    }
  }
}

// Each row breaks one thing and expects its own message, no hand-over and nothing left to install.
// The last part shows that a newer check invalidates the id of an earlier one.
TEST_F(UpdaterTest, NothingThatFailsIsHandedOver) {
  std::string package = test::make_zip({{"quenvara-assistant", "new program"}});
  feed.add_package("p.zip", package);
  test::ThrowawaySigner stranger;
  test::ThrowawaySigner relabelled = signer;
  // Flipping the top bit always changes the byte, so this copy signs with the right key under a
  // wrong id. The refusal can then come from the id alone.
  relabelled.key_id[7] ^= 0x80;
  std::string good = signer.sign(package);
  std::string tampered_comment = good;
  // Both texts are 20 characters long, so one digit of the trusted comment changes and the rest of
  // the signature stays intact. If the default comment lost this timestamp, find() would return
  // npos and replace() would throw.
  tampered_comment.replace(tampered_comment.find("timestamp:1750000000"), 20, "timestamp:1750000001");

  struct Case {
    const char* name;
    std::string signature;
    FeedServer::Delivery delivery;
    std::string error;
  };
  // The first five rows deliver the whole package and fail on the signature; the last two carry a
  // good signature and fail during the download.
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
    // Compared as a prefix, because the row for a shortened download gives just the beginning of
    // its message.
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
  // Both checks get the same version and package, yet the first id becomes invalid: an id belongs
  // to its check, not to the release.
  auto first = updater.check();
  auto second = updater.check();
  ASSERT_TRUE(first && *first && second && *second);
  Recorded rec;
  auto stale = updater.download((*first)->id, rec.observer());
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "下载更新失败：这个更新已失效，请重新检查更新。");
  ASSERT_TRUE(updater.download((*second)->id, rec.observer()));
  ASSERT_TRUE(updater.install((*second)->id));
  // The list is not cleared in this test, so a single entry also confirms that download() alone
  // hands nothing over.
  EXPECT_EQ(handed_over.size(), 1u);
}

// Package and signature match each other and the check succeeds, so the refusal must come from the
// updater's own missing key, before any transfer starts.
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

// POSIX only: Windows installs through an installer, not by replacing the program in place.
#ifndef _WIN32
// An installed copy whose folder the user cannot write (a package under /usr): the check and
// the updater run in a child process that, when the tests run as root, first becomes the user
// nobody, since permission bits do not stop root.
namespace {

constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as an unprivileged user; returns what it returned.
std::string as_unprivileged_user(const std::function<std::string()>& body) {
  // The pipe must exist before the fork so that both processes share it. Each side closes the end
  // it does not use; if the parent kept its write end open, its read loop would never see the end
  // of the data.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The child works on copies of the test's objects, so nothing but this text reaches the
    // parent, and a failed gtest assertion inside `body` would go unnoticed. Leaving through _exit
    // keeps the child from returning into the test or running destructors for objects the parent
    // still uses.
    std::string out;
    // The order matters: groups first, then the group id, the user id last, because after giving
    // up root the process may no longer change its groups. Setting the real, effective and saved
    // ids together leaves no way back to root. Without root, `body` runs as the current user.
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                             ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      // Running `body` as root would make every folder look writable, so this text is returned
      // instead and fails the caller's comparison.
      out = "cannot become nobody";
    } else {
      out = body();
    }
    // write() may take fewer bytes than offered, so the loop continues at the first unsent one:
    // after 60 of 100 bytes it sends the remaining 40.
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
  // Reads until each write end is closed, and does so before waitpid: a child with more output
  // than the pipe holds would block in write() while the parent waited for it to end. An
  // interrupted read is repeated.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Added to the text so that a child that crashes after writing the expected answer still fails
  // the comparison.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\n(the child did not end normally)";
  return out;
}

// Two folders hold the same program and differ in their permissions, so a different answer for
// them can come from the permissions alone.
class InstalledCopyTest : public UpdaterTest {
 protected:
  void SetUp() override {
    // Root's own folders, as a package leaves them: others may enter but not write. For a test
    // run without root, the folder is made read-only instead.
    ::chmod(dir.path().c_str(), 0755);
    stdfs::create_directories(system_dir);
    stdfs::create_directories(shared_dir);
    // The copies must come before the modes are set: without root, 0555 would keep the test itself
    // from writing here. The chmod calls also make the modes independent of the umask.
    for (const auto& d : {system_dir, shared_dir}) stdfs::copy_file("/bin/true", d / "quenvara-assistant");
    ::chmod(shared_dir.c_str(), 0777);
    ::chmod(system_dir.c_str(), ::geteuid() == 0 ? 0755 : 0555);
  }
  // Deleting a file needs write permission on its folder, so a run without root has to get it back
  // before the folder can be emptied.
  void TearDown() override { ::chmod(system_dir.c_str(), 0755); }

  std::string not_writable(const stdfs::path& folder) {
    return "程序所在的文件夹“" + folder.string() +
           "”当前用户无法写入，不能自动替换程序。如果程序是通过系统的软件包安装的，请用软件包管理器更新。";
  }

  test::TempDir dir;
  // Both paths are built from `dir`, which therefore has to be declared before them.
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
    // The check has to run inside the child, where the reduced rights apply; success becomes "ok"
    // because only text can come back.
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

  // The feed keeps running in the parent and the child reaches it over loopback, so package
  // requests are counted in the parent. Events and hand-overs are counted in the child's copies,
  // which is why they are written into the returned text.
  std::string seen = as_unprivileged_user([&] {
    Settings s = settings(signer.public_key_line());
    s.can_install = [&] { return check_replaceable(program); };
    Updater updater(s);
    std::string out;
    auto update = updater.check();
    out += update ? (*update ? "update " + (*update)->version : std::string("none")) : update.error();
    if (!update || !*update) return out;
    Recorded rec;
    // Both attempts share one recorder, so "events 0" below covers the combined call as well as
    // the separate download.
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
#endif

// The package is tied to the release the feed announces by the file its signature names, and its
// program to this machine: through the updater and the real hand-over into a scratch install
// folder (the restart and the exit are recorded, not done).
#ifndef _WIN32
namespace {

// The hand-over owns and destroys this object, so the count lives in the fixture and is reached
// through a pointer.
struct RecordedRestart : PendingRestart {
  explicit RecordedRestart(int* released) : released(released) {}
  void go() override { ++*released; }
  int* released;
};

class SignedReleaseTest : public UpdaterTest {
 protected:
  void SetUp() override {
    stdfs::create_directories(install_dir);
    stdfs::copy_file("/bin/true", installed);
    ::chmod(installed.c_str(), 0750);
    // The packages below bring a different README, so this text shows whether anything besides the
    // program gets replaced.
    test::write_text(install_dir / "README.txt", "the installed release");
  }

  Settings real_hand_over() {
    Settings s = settings(signer.public_key_line());
    s.hand_over = [this](std::string_view package) {
      LinuxHandOver how;
      how.executable = installed;
      how.prepare_restart = [this](const stdfs::path&) -> Result<std::unique_ptr<PendingRestart>> {
        return std::unique_ptr<PendingRestart>(std::make_unique<RecordedRestart>(&restarts));
      };
      // Unlike a real exit this returns, so the hand-over comes back to the updater and the test
      // can inspect the result.
      how.exit_process = [this] { ++exits; };
      return hand_over_linux(package, how, 64 << 20);
    };
    return s;
  }

  // Every file of the install folder: name, mode and bytes.
  std::string folder() {
    // Directory order is unspecified; sorting by name makes two snapshots comparable as text.
    std::map<std::string, std::string> files;
    for (const auto& e : stdfs::directory_iterator(install_dir)) {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      // The mask drops the file type and keeps the permission bits, printed in decimal: mode 0750
      // appears as 488.
      files[e.path().filename().string()] = std::to_string(st.st_mode & 07777) + ":" + test::read_text(e.path());
    }
    std::string out;
    for (const auto& [name, content] : files) out += name + "=" + content + "\n";
    return out;
  }

  test::TempDir dir;
  stdfs::path install_dir = dir / "install";
  stdfs::path installed = install_dir / "quenvara-assistant";
  int restarts = 0;
  int exits = 0;
};

}  // namespace

TEST_F(SignedReleaseTest, ThePackageMustBeTheAnnouncedReleaseForThisMachine) {
  const test::TestMachine here = test::this_machine();
  const test::TestMachine other = test::other_machine();
  const std::string target(current_target());
  const std::string right_program = test::read_text("/bin/false");
  std::string foreign_program = right_program;  // the same program, built for another machine
  // These are ELF header fields: byte 4 holds the class (1 for 32 bit, 2 for 64 bit), bytes 18 and
  // 19 the machine, low byte first. Machine 183 becomes 0xB7, 0x00.
  foreign_program[4] = static_cast<char>(other.elf_class);
  foreign_program[18] = static_cast<char>(other.elf & 0xFF);
  foreign_program[19] = static_cast<char>(other.elf >> 8);
  const std::string here_text = (here.elf_class == 2 ? "64 位 " : "32 位 ") + here.arch;
  const std::string verify_failed = "更新包签名校验失败：";

  struct Case {
    const char* name;
    std::string program;
    std::string comment;
    std::string error;  // empty: installed
  };
  // A file name in the trusted comment must match the announced version, system and architecture,
  // or verification fails. Without a name that step is passed over and the hand-over still
  // inspects the program itself, hence the two different message prefixes. The expected texts
  // assume that the other machine is a 64-bit one.
  const Case cases[] = {
      {"the announced release", right_program, "timestamp:1750000000\tfile:" + test::release_file("0.2.0"), ""},
      {"an older release", right_program, "timestamp:1750000000\tfile:" + test::release_file("0.0.9"),
       verify_failed + "签名的安装包是 0.0.9 版，更新信息宣布的是 0.2.0 版。"},
      {"another arch", foreign_program, "timestamp:1750000000\tfile:" + test::release_file("0.2.0", target, other.arch),
       verify_failed + "签名的安装包适用于 " + target + "-" + other.arch + "，本机需要 " + target + "-" + here.arch + "。"},
      {"another target", right_program,
       "timestamp:1750000000\tfile:" + test::release_file("0.2.0", "windows", here.arch),
       verify_failed + "签名的安装包适用于 windows-" + here.arch + "，本机需要 " + target + "-" + here.arch + "。"},
      {"a file that is no package name", right_program, "timestamp:1750000000\tfile:package.zip",
       verify_failed + "签名的文件名“package.zip”不是安装包的名称（quenvara-assistant-版本-系统-架构），无法确认它属于哪个版本。"},
      {"no file name", right_program, "timestamp:1750000000", ""},
      {"no file name, another machine's program", foreign_program, "timestamp:1750000000",
       "安装更新失败：安装包中的程序适用于 64 位 " + other.arch + "，本机是 " + here_text + "，已保留当前程序。"},
      {"the announced name, another machine's program", foreign_program,
       "timestamp:1750000000\tfile:" + test::release_file("0.2.0"),
       "安装更新失败：安装包中的程序适用于 64 位 " + other.arch + "，本机是 " + here_text + "，已保留当前程序。"},
      {"no file name, a script", "#!/bin/sh\nexit 0\n", "timestamp:1750000000",
       "安装更新失败：安装包中的程序文件不是 Linux 程序，已保留当前程序。"},
  };
  Updater updater(real_hand_over());
  const std::string before = folder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string package = test::make_zip({{"quenvara-assistant", c.program}, {"README.txt", "new notes"}});
    feed.add_package("p.zip", package);
    // The signature covers this row's package and comment and is valid each time, so a refusal is
    // due to what was signed, not to the key.
    feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", signer.sign(package, true, c.comment)));
    auto update = updater.check();
    ASSERT_TRUE(update && *update);
    EXPECT_EQ((*update)->version, "0.2.0");
    // The counter runs on across the rows, so each row compares against its value beforehand.
    const int restarts_before = restarts;
    Recorded rec;
    auto done = updater.download_and_install((*update)->id, rec.observer());
    if (c.error.empty()) {
      ASSERT_TRUE(done) << done.error();
      EXPECT_EQ(test::read_text(installed), c.program);
      EXPECT_EQ(restarts, restarts_before + 1);
      // Back to the installed release for the next row.
      test::write_text(installed, test::read_text("/bin/true"));
      ::chmod(installed.c_str(), 0750);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.error);
      EXPECT_EQ(restarts, restarts_before);
    }
    // After a refusal nothing may have changed. After an installation, with the program put back,
    // this shows that the README was left alone and no extra file stayed behind.
    EXPECT_EQ(folder(), before);
  }
  // Two rows install, the announced release and the one without a file name; each asks for one
  // exit, and the refused rows ask for none.
  EXPECT_EQ(exits, 2);
}

TEST_F(UpdaterTest, APackageThatTricklesEndsAtTheSpeedLimit) {
  std::string package = test::make_zip({{"quenvara-assistant", random_bytes(4096)}});
  feed.add_package("p.zip", package);
  feed.deliver(FeedServer::Delivery::Trickle);
  feed.answer(200, feed_json("0.2.0", feed.base() + "/packages/p.zip", signer.sign(package)));
  Settings s = settings(signer.public_key_line());
  // The download has to stay below 1024 bytes per second for 2 seconds in a row, which the message
  // reports as 1 KiB/s and 2 seconds.
  s.slow_download = LowSpeedLimit{1024, 2};  // 30 s in the program
  Updater updater(s);
  auto update = updater.check();
  ASSERT_TRUE(update && *update);
  Recorded rec;
  const auto start = std::chrono::steady_clock::now();
  auto done = updater.download_and_install((*update)->id, rec.observer());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "下载更新失败：下载速度过慢：连续 2 秒低于 1 KiB/s，已停止下载。");
  // The limit cannot strike before its 2 seconds are over. The upper bound leaves room for a slow
  // machine but is well under 30 seconds, so ignoring the shortened setting would fail here.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_TRUE(handed_over.empty());
  ASSERT_FALSE(rec.events.empty());
  EXPECT_EQ(rec.events.front().kind, DownloadEvent::Kind::Started);
  // Started shows that the transfer had begun; fewer than 10 bytes then arrived, far below the
  // 2048 that 2 seconds at the limit would bring.
  EXPECT_LT(rec.progress_total(), 10u);
}
#endif
