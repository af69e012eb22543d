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

TEST_F(UpdaterTest, AsksWithTheFilledQueryAndReadsTheAnswer) {
  Updater updater(settings(signer.public_key_line()));

  feed.answer(204);
  auto none = updater.check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(feed.last_query(), (std::vector<std::string>{std::string(current_target()), std::string(*current_arch()), "0.1.0"}));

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
