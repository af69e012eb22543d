/*
 * Tests how the updater builds its request address and reads the answer. The reader returns a
 * result with three outcomes: an error for a bad answer, success holding nothing when the version
 * is not newer, and success holding the update. That is why the tests check the outer result first
 * and the inner value second. The request tests and the answer tests are independent of each
 * other.
 */
#include <gtest/gtest.h>

#include "semver_text.hpp"
#include "updater/feed.hpp"

using namespace qv;
using namespace qv::updater;
using qv::test::v;

TEST(UpdaterFeed, FillsEveryPlaceholderEncoded) {
  EXPECT_EQ(fill_endpoint("https://quenvara.com/api/assistant/version?target={{target}}&arch={{arch}}&current_version="
                          "{{current_version}}",
                          "windows", "x86_64", "0.1.0"),
            "https://quenvara.com/api/assistant/version?target=windows&arch=x86_64&current_version=0.1.0");
  // A placeholder used twice is filled both times. Values are percent-encoded, so the +, space and
  // & become %2B, %20 and %26 and cannot start a new query parameter.
  EXPECT_EQ(fill_endpoint("http://h/{{target}}/{{arch}}/{{target}}?v={{current_version}}", "linux", "aarch64",
                          "1.0.0-rc.1+a b&c"),
            "http://h/linux/aarch64/linux?v=1.0.0-rc.1%2Ba%20b%26c");
  // An address without placeholders comes back unchanged.
  EXPECT_EQ(fill_endpoint("http://h/fixed", "linux", "x86", "0.1.0"), "http://h/fixed");
#ifdef _WIN32
  EXPECT_EQ(current_target(), "windows");
#else
  EXPECT_EQ(current_target(), "linux");
#endif
  ASSERT_TRUE(current_arch());
}

namespace {

// Shared by the tests for newer and not newer versions. The two packages differ in address and
// signature, so picking the wrong platform is noticed.
const char* kNewer = R"({"version":"0.2.0","notes":"修复","date":"2025-06-01T08:00:00Z",
  "platforms":{"linux-x86_64":{"url":"https://h/p.zip","signature":"sig"},
               "windows-x86_64":{"url":"https://h/setup.exe","signature":"wsig"}}})";

}  // namespace

TEST(UpdaterFeed, ReadsTheAskingPlatformsPackageOfANewerVersion) {
  // The last argument is the key looked up under "platforms", made of system and architecture
  // joined by a hyphen.
  auto r = read_feed_answer(kNewer, v("0.1.0"), "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ((*r)->version, "0.2.0");
  EXPECT_EQ((*r)->notes, "修复");
  EXPECT_EQ((*r)->date, "2025-06-01T08:00:00Z");
  EXPECT_EQ((*r)->package.url, "https://h/p.zip");
  EXPECT_EQ((*r)->package.signature, "sig");

  auto w = read_feed_answer(kNewer, v("0.1.0"), "windows-x86_64");
  ASSERT_TRUE(w && *w);
  EXPECT_EQ((*w)->package.url, "https://h/setup.exe");

  // Both notes and date are optional: a null and an absent field each read as no value.
  auto bare = read_feed_answer(R"({"version":"0.1.1","notes":null,"platforms":{"linux-x86":{"url":"u","signature":"s"}}})",
                               v("0.1.0"), "linux-x86");
  ASSERT_TRUE(bare && *bare);
  EXPECT_FALSE((*bare)->notes);
  EXPECT_FALSE((*bare)->date);
}

TEST(UpdaterFeed, NotNewerMeansNoUpdate) {
  // Build metadata does not count in the comparison, so 0.2.0+other equals the offered 0.2.0 and
  // gets no update.
  for (const char* current : {"0.2.0", "0.3.0", "0.2.0+other"}) {
    auto r = read_feed_answer(kNewer, v(current), "linux-x86_64");
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(*r) << current;
  }
  // A release candidate of the running version is older than it.
  auto rc = read_feed_answer(R"({"version":"0.1.0-rc.2","platforms":{}})", v("0.1.0"), "linux-x86_64");
  // This answer has no package for the platform and still succeeds, while RefusesBadAnswers
  // expects an error for the same empty "platforms" with a newer version. The versions must
  // therefore be compared before the package is looked up.
  ASSERT_TRUE(rc);
  EXPECT_FALSE(*rc);
}

TEST(UpdaterFeed, RefusesBadAnswers) {
  struct Case {
    const char* body;
    const char* platform;
    const char* error;
  };
  // A version of the wrong type gives the same message as a missing one, and a signature of only
  // spaces counts as missing.
  const Case cases[] = {
      {"", "linux-x86_64", "更新信息无效："},
      {"not json", "linux-x86_64", "更新信息无效："},
      {"[]", "linux-x86_64", "更新信息无效：应为 JSON 对象。"},
      {R"({"platforms":{}})", "linux-x86_64", "更新信息无效：缺少“version”。"},
      {R"({"version":2,"platforms":{}})", "linux-x86_64", "更新信息无效：缺少“version”。"},
      {R"({"version":"v0.2.0","platforms":{}})", "linux-x86_64", "更新信息无效：版本号“v0.2.0”不是语义化版本。"},
      {R"({"version":"0.2.0","notes":5,"platforms":{}})", "linux-x86_64", "更新信息无效：“notes”应为文本。"},
      {R"({"version":"0.2.0"})", "linux-x86_64", "更新信息无效：缺少“platforms”。"},
      {R"({"version":"0.2.0","platforms":{}})", "linux-x86_64", "更新信息中没有适用于 linux-x86_64 的安装包。"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})", "linux-x86_64",
       "更新信息无效：“linux-x86_64”缺少“url”。"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u","signature":" "}}})", "linux-x86_64",
       "更新信息无效：“linux-x86_64”缺少“signature”。"},
  };
  for (const auto& c : cases) {
    auto r = read_feed_answer(c.body, v("0.1.0"), c.platform);
    ASSERT_FALSE(r) << c.body;
    // Searching backwards from position 0 can only match at the start, so this tests a prefix. The
    // first two rows need that, as their expected text stops at the colon.
    EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.body << " -> " << r.error();
  }
}
