/*
 * Runs the site commands against a store file in a temporary home folder and compares replies,
 * exit codes and the exact file text. Home::run starts a process per command with the home
 * variables set for it; the tests that call in this process set the environment around themselves.
 * The file carries the state from one command to the next, so a test writes it first when it does
 * not want the two seeded sites. The later tests put several processes on one file and its lock,
 * to show that no change is lost.
 */
#include <gtest/gtest.h>


#include <set>
#include <thread>

#include "sites/records.hpp"
#include "sites/store.hpp"
#include "build_settings.hpp"
#include "support/json.hpp"
#include "test_support.hpp"

using namespace qv;

namespace {

struct Home {
  test::TempDir dir;
  // The profile folder on Windows, HOME elsewhere: the test sets both.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"HOME", dir.path().string()}, {"USERPROFILE", dir.path().string()}};
  }
  std::filesystem::path file() const { return dir.path() / ".quenvara-monitor" / "monitor-sites.json"; }
  test::ProcessResult run(const std::string& name, const std::optional<std::string>& args = std::nullopt) const {
    return test::invoke(name, args, env());
  }
};

std::vector<std::string> names_of(const std::string& reply) {
  std::vector<std::string> out;
  for (const auto& s : json::Json::parse(reply)) out.push_back(s["name"]);
  return out;
}

// The form the program itself writes for no sites, final newline included; the deletion test
// compares against it byte for byte. Writing it first also keeps the two default sites out of a
// test.
const char* kEmptyStore = "{\n  \"sites\": []\n}\n";

}  // namespace

TEST(SiteStore, FirstListSeedsTheFileInFileForm) {
  Home home;
  auto r = home.run("list_monitor_sites", R"({"ignored":true})");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto sites = json::Json::parse(r.out);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0]["id"], "site-api");
  EXPECT_EQ(sites[0]["name"], "API 网关");
  EXPECT_EQ(sites[1]["url"], std::string(build::kDefaultBaseUrl) + "/topup");
  // The time differs from run to run, so it is copied from the reply; the other fields are fixed.
  // This failed check has a status code but null for the latency.
  EXPECT_EQ(sites[1]["history"][2], (json::Json{{"checked_at", sites[1]["history"][2]["checked_at"]},
                                               {"ok", false}, {"latency_ms", nullptr}, {"status_code", 503}}));

  // Rebuild the expected file text from the reply, whose times came from the same store.
  std::string expected = "{\n  \"sites\": [\n";
  // Building the text by hand pins key order, two-space indentation and the final newline. The
  // ratios are literals, so 99.42 and 97.18 must be written without extra digits, and the name
  // goes in raw, so it must not be escaped to ASCII.
  for (std::size_t i = 0; i < sites.size(); ++i) {
    const auto& s = sites[i];
    expected += "    {\n      \"id\": " + s["id"].dump() + ",\n      \"name\": \"" + s["name"].get<std::string>() +
                "\",\n      \"url\": " + s["url"].dump() + ",\n      \"is_up\": true,\n      \"uptime_ratio\": " +
                (i == 0 ? "99.42" : "97.18") + ",\n      \"last_checked_at\": " + s["last_checked_at"].dump() +
                ",\n      \"last_latency_ms\": " + s["last_latency_ms"].dump() +
                ",\n      \"status_code\": 200,\n      \"history\": [\n";
    for (std::size_t k = 0; k < s["history"].size(); ++k) {
      const auto& p = s["history"][k];
      expected += "        {\n          \"checked_at\": " + p["checked_at"].dump() + ",\n          \"ok\": " +
                  p["ok"].dump() + ",\n          \"latency_ms\": " + p["latency_ms"].dump() +
                  ",\n          \"status_code\": " + p["status_code"].dump() + "\n        }" +
                  (k + 1 < s["history"].size() ? ",\n" : "\n");
    }
    expected += std::string("      ]\n    }") + (i + 1 < sites.size() ? ",\n" : "\n");
  }
  expected += "  ]\n}\n";
  EXPECT_EQ(test::read_text(home.file()), expected);
  // The reply is the compact form of the same records.
  EXPECT_EQ(r.out.find(' ', 0), r.out.find("API 网关") + 3);
}

TEST(SiteStore, UpsertAddsUpdatesTrimsAndSorts) {
  Home home;
  test::write_text(home.file(), kEmptyStore);
  auto r = home.run("upsert_monitor_site", R"({"input":{"name":"\u3000b\u3000","url":" example.com ","x":1}})");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto added = json::Json::parse(r.out)[0];
  EXPECT_EQ(added["name"], "b");
  EXPECT_EQ(added["url"], "https://example.com");
  EXPECT_TRUE(added["id"].get<std::string>().starts_with("site-"));
  // The prefix takes five characters, which leaves 13 for the generated part.
  EXPECT_EQ(added["id"].get<std::string>().size(), 18u);
  EXPECT_EQ(added["is_up"], false);
  EXPECT_EQ(added["uptime_ratio"], 0.0);
  EXPECT_EQ(added["history"].size(), 8u);
  EXPECT_EQ(added["history"][0]["status_code"], 503);

  ASSERT_EQ(home.run("upsert_monitor_site", R"({"input":["my-a","A","HTTPS://x"]})").exit_code, 0);
  // An id of blanks counts as no id, so this adds a site with a generated one rather than looking
  // for a match.
  r = home.run("upsert_monitor_site", R"({"input":{"id":"  ","name":"a","url":"ftp://y"}})");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(names_of(r.out), (std::vector<std::string>{"A", "a", "b"}));
  auto sites = json::Json::parse(r.out);
  EXPECT_EQ(sites[0]["url"], "https://HTTPS://x");
  EXPECT_EQ(sites[1]["url"], "https://ftp://y");
  EXPECT_NE(sites[1]["id"], sites[2]["id"]);  // two generated ids, never the same

  // Updating keeps the place in the file and every monitoring field.
  r = home.run("upsert_monitor_site", R"({"input":{"id":" my-a ","name":"zz","url":"http://new"}})");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The reply is sorted by name, but the file is not: my-a stays second, between b and a, although
  // zz would sort last.
  auto store = sites::deserialize_monitor_store(test::read_text(home.file()));
  ASSERT_TRUE(store.ok());
  ASSERT_EQ(store->sites.size(), 3u);
  EXPECT_EQ(store->sites[1].id, "my-a");
  EXPECT_EQ(store->sites[1].name, "zz");
  EXPECT_EQ(store->sites[1].url, "http://new");
  EXPECT_EQ(store->sites[1].history.size(), 8u);
}

TEST(SiteStore, ValidationTextsAndDeletion) {
  Home home;
  test::write_text(home.file(), kEmptyStore);
  struct Case {
    const char* args;
    const char* out;
  };
  // The first row has both fields blank and gets the URL text, so the URL is checked before the
  // name. Missing fields go the other way: an empty object is told about name first.
  const Case cases[] = {
      {R"({"input":{"name":"","url":" "}})", "站点地址不能为空。"},
      {R"({"input":{"name":" ","url":"x"}})", "站点名称不能为空。"},
      {R"({"input":{"name":"n"}})", "invalid args `input` for command `upsert_monitor_site`: missing field `url`"},
      {R"({"input":{}})", "invalid args `input` for command `upsert_monitor_site`: missing field `name`"},
      {R"({"input":["a","b"]})",
       "invalid args `input` for command `upsert_monitor_site`: invalid length 2, expected struct MonitorSiteInput with 3 elements"},
      {R"({"input":{"id":5,"name":"n","url":"u"}})",
       "invalid args `input` for command `upsert_monitor_site`: invalid type: integer `5`, expected a string"},
      {R"({"siteId":"nope"})", nullptr},
  };
  for (const auto& c : cases) {
    if (c.out == nullptr) continue;
    auto r = home.run("upsert_monitor_site", c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out) << c.args;
  }
  EXPECT_EQ(test::read_text(home.file()), kEmptyStore);

  auto r = home.run("delete_monitor_site", R"({"siteId":""})");
  EXPECT_EQ(r.out, "没有找到要删除的站点。");
  ASSERT_EQ(home.run("upsert_monitor_site", R"({"input":["dup","x","u"]})").exit_code, 0);
  ASSERT_EQ(home.run("upsert_monitor_site", R"({"input":["keep","y","u"]})").exit_code, 0);
  // A second site with the same id, written by hand: delete removes both.
  auto store = *sites::deserialize_monitor_store(test::read_text(home.file()));
  // Additions go to the end of the file, so sites[0] is dup and the file now reads dup, keep, dup.
  store.sites.push_back(store.sites[0]);
  test::write_text(home.file(), sites::monitor_store_file_text(store));
  r = home.run("delete_monitor_site", R"({"siteId":"  dup "})");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(names_of(r.out), std::vector<std::string>{"y"});
  // Removing the last site leaves an empty list on disk. That differs from having no file: an
  // existing store without sites is not seeded again.
  r = home.run("delete_monitor_site", R"({"siteId":"keep"})");
  EXPECT_EQ(r.out, "[]");
  EXPECT_EQ(test::read_text(home.file()), kEmptyStore);
  r = home.run("delete_monitor_site", "{}");
  EXPECT_EQ(r.out, "invalid args `siteId` for command `delete_monitor_site`: command delete_monitor_site missing required key siteId");
}

TEST(SiteStore, DamagedFilesAreReportedAndNeverReplaced) {
  struct Case {
    std::string content;
    const char* fragment;
  };
  const std::string site_tail = R"(,"is_up":true,"uptime_ratio":1,"history":[]}]})";
  // The rows fail at different stages. A lone byte FF is not UTF-8 and already fails at reading,
  // hence its other prefix. 70000 is above the u16 limit of 65535, and 1 followed by 400 zeros is
  // beyond a double, whose largest value is about 1.8e308. In the second row the valid store takes
  // 12 characters and a space follows, so the stray bracket stands at column 14.
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"sites\":[]}", "解析监控站点失败："},
      {"{\"sites\":[]} []", "解析监控站点失败：trailing characters at line 1 column 14"},
      {"{\"sites\":[],\n\"sites\":[]}", "解析监控站点失败：duplicate field `sites` at line 2 column 9"},
      {"{\"sites\":[{\"id\":\"a\",\"name\":\"n\",\"url\":\"u\",\"status_code\":70000" + site_tail, "expected u16"},
      {"{\"sites\":[{\"id\":\"a\",\"name\":\"n\",\"url\":\"u\",\"status_code\":-1" + site_tail, "expected u16"},
      {R"({"sites":[{"id":"a","name":"n","url":"u","is_up":true,"uptime_ratio":1,"history":[{"checked_at":1.0,"ok":true}]}]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"sites":[{"id":"a","name":"n","url":"u","is_up":true,"uptime_ratio":1)" + std::string(400, '0') +
           R"(,"history":[]}]})",
       "解析监控站点失败：number out of range at line 1"},
      {"", "解析监控站点失败：EOF while parsing a value"},
      {"{}", "解析监控站点失败：missing field `sites` at line 1 column 2"},
      {"\xFF", "读取监控站点失败："},
  };
  for (const auto& c : cases) {
    Home home;
    test::write_text(home.file(), c.content);
    auto r = home.run("list_monitor_sites");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find(c.fragment), std::string::npos) << r.out;
    r = home.run("upsert_monitor_site", R"({"input":{"name":"","url":""}})");
    EXPECT_NE(r.out.find(c.fragment), std::string::npos) << "the file error comes before the input checks: " << r.out;
    EXPECT_EQ(test::read_text(home.file()), c.content);
  }
}

TEST(SiteStore, TolerantFileShapes) {
  Home home;
  // Unknown keys anywhere, array forms, null and absent optionals, an integer ratio.
  test::write_text(home.file(), R"([[{"id":"s","name":"n","url":"u","is_up":false,"uptime_ratio":99,"x":{"deep":[1]},
    "history":[[5,true,120,200],{"checked_at":6,"ok":false,"latency_ms":null,"extra":"e"}]},
    ["t","m","v",true,0.5,null,null,null,[]]]])");
  // The store itself is an array of one field here, the site list. The second site is an array in
  // field order, and the first history point is checked_at, ok, latency_ms, status_code. The reply
  // turns all of it into objects, with null for what was absent, 99 written as 99.0, and m sorted
  // before n.
  auto r = home.run("list_monitor_sites");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out,
            R"([{"id":"t","name":"m","url":"v","is_up":true,"uptime_ratio":0.5,"last_checked_at":null,"last_latency_ms":null,"status_code":null,"history":[]},)"
            R"({"id":"s","name":"n","url":"u","is_up":false,"uptime_ratio":99.0,"last_checked_at":null,"last_latency_ms":null,"status_code":null,"history":[{"checked_at":5,"ok":true,"latency_ms":120,"status_code":200},{"checked_at":6,"ok":false,"latency_ms":null,"status_code":null}]}])");
}

TEST(SiteStore, HomeRules) {
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("relative/dir")}) {
    test::TempDir cwd;
    // A nullopt removes the variable. HOMEDRIVE and HOMEPATH go too, because on Windows they could
    // still supply a home folder. Unset, empty and relative values end in the same text, so a
    // relative home is not resolved against the current folder.
    auto r = test::invoke("list_monitor_sites", std::nullopt,
                          {{"HOME", home}, {"USERPROFILE", home}, {"HOMEDRIVE", std::nullopt}, {"HOMEPATH", std::nullopt}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "无法读取 HOME 目录。");
  }
}

#ifndef _WIN32  // symbolic links: POSIX
TEST(SiteStore, DanglingLinkIsAReadErrorNotASeed) {
  Home home;
  std::filesystem::create_directories(home.file().parent_path());
  // Opening a link to nowhere gives the same not-found error as a missing file. Seeding on that
  // error alone would write through the link or replace it.
  std::filesystem::create_symlink(home.dir / "nowhere", home.file());
  auto r = home.run("list_monitor_sites");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "读取监控站点失败：No such file or directory (os error 2)");
  EXPECT_TRUE(std::filesystem::is_symlink(home.file()));
}
#endif

TEST(SiteStore, NameOrder) {
  auto site = [](const char* name) {
    sites::MonitorSite s;
    s.name = name;
    return s;
  };
  // Äx comes after b, not beside the a names, and the Chinese name comes last; ab follows a
  // because a is its prefix.
  std::vector<sites::MonitorSite> sites = {site("b"), site("A"), site("计费"), site("ab"), site("a"), site("Äx")};
  sites::sort_sites_by_name(sites);
  std::vector<std::string> order;
  for (auto& s : sites) order.push_back(s.name);
  EXPECT_EQ(order, (std::vector<std::string>{"A", "a", "ab", "b", "Äx", "计费"}));
}

TEST(SiteStore, GeneratedIdsAreUniqueInOneMillisecond) {
  test::TempDir dir;
  test::ScopedEnv env({{"HOME", dir.path().string()}, {"USERPROFILE", dir.path().string()}});
  test::write_text(dir / ".quenvara-monitor/monitor-sites.json", kEmptyStore);
  // Calls this close together can fall in the same millisecond, so a clock reading alone would not
  // keep the ids apart. The set drops repeats: 20 ids left means no two were equal.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(sites::upsert_monitor_site({std::nullopt, "n", "u"}).ok());
  }
  auto store = sites::load_monitor_store();
  ASSERT_TRUE(store.ok());
  std::set<std::string> ids;
  for (auto& s : store->sites) ids.insert(s.id);
  EXPECT_EQ(ids.size(), 20u);
}

TEST(SiteStore, ConcurrentProcessesLoseNoChange) {
#ifdef _WIN32
  // Under Wine one of eight simultaneous process starts of this test's harness fails now and then
  // (exit -1 before the command runs); the lock itself is covered by FileLock and the rounds below
  // pass there. Left to a real Windows machine.
  GTEST_SKIP() << "simultaneous process starts are unreliable under Wine";
#endif
  auto ids_of = [](const std::string& reply) {
    std::set<std::string> out;
    for (const auto& s : json::Json::parse(reply)) out.insert(s["id"].get<std::string>());
    return out;
  };
  auto upsert = [](const std::string& id) {
    return json::dump_compact(json::Json{{"input", {{"id", id}, {"name", id}, {"url", "https://" + id + ".example"}}}});
  };
  // Runs the calls at the same time, one process each; every one must succeed.
  auto run_together = [](const Home& home, const std::vector<std::pair<std::string, std::string>>& calls) {
    // The slots exist before the first thread starts, so each thread writes its own element and
    // the vector never reallocates under it.
    std::vector<test::ProcessResult> results(calls.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // i is captured by value because the loop goes on changing it; the rest can be references,
      // since the joins come before the function returns.
      threads.emplace_back([&, i] { results[i] = home.run(calls[i].first, calls[i].second); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r.exit_code, 0) << r.out;
  };

  // Each round starts without a file, so the writers also race to seed it.
  constexpr int kRounds = 25;
  constexpr int kWriters = 4;
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    Home home;
    std::vector<std::pair<std::string, std::string>> calls;
    // The two seeded sites count as well: a late seed written over another process's file would
    // lose w ids, and a skipped seed would lose these.
    std::set<std::string> expected = {"site-api", "site-billing"};
    for (int w = 0; w < kWriters; ++w) {
      const std::string id = "w" + std::to_string(w);
      calls.emplace_back("upsert_monitor_site", upsert(id));
      expected.insert(id);
    }
    run_together(home, calls);
    auto listed = ids_of(home.run("list_monitor_sites").out);
    for (const auto& id : expected) lost += listed.count(id) == 0 ? 1 : 0;
  }
  EXPECT_EQ(lost, 0) << "sites lost in " << kRounds << " rounds of " << kWriters << " concurrent writers";

  // Deletions and additions at the same time.
  Home home;
  // The first of these calls also seeds the file, which is why the two default sites are in the
  // final set.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(home.run("upsert_monitor_site", upsert("old" + std::to_string(i))).exit_code, 0);
  std::vector<std::pair<std::string, std::string>> calls;
  for (int i = 0; i < 4; ++i) {
    // Deletions and additions touch different ids, so the final set is the same in whatever order
    // the processes get the lock.
    calls.emplace_back("delete_monitor_site", R"({"siteId":"old)" + std::to_string(i) + R"("})");
    calls.emplace_back("upsert_monitor_site", upsert("new" + std::to_string(i)));
  }
  run_together(home, calls);
  EXPECT_EQ(ids_of(home.run("list_monitor_sites").out),
            (std::set<std::string>{"new0", "new1", "new2", "new3", "site-api", "site-billing"}));
}

// Another process holds the store's lock (a hung copy of the program, say). The commands run on
// the window's thread: each answers within a moment with the busy text and leaves the file as
// it was; a read of an existing file needs no lock; once the lock is free, the retry works.
TEST(SiteStore, LockHeldByAnotherProcessAnswersAtOnceAndLosesNothing) {
  test::TempDir dir;
  test::ScopedEnv env({{"HOME", dir.path().string()}, {"USERPROFILE", dir.path().string()}});
  const auto file = dir / ".quenvara-monitor/monitor-sites.json";
  std::filesystem::create_directories(file.parent_path());
  // The holder: another process, let go of when the test ends, however it ends.
  struct Holder {
    std::filesystem::path release;
    test::ProcessResult result;
    std::thread thread;
    void let_go() {
      if (!thread.joinable()) return;
      test::write_text(release, "");
      thread.join();
    }
    ~Holder() { let_go(); }
  } holder{dir / "release", {}, {}};
  const auto ready = dir / "ready";
  holder.thread = std::thread([&] {
    auto lock = file;
    // += appends to the file name itself, giving monitor-sites.json.lock; /= would make a path
    // below the file.
    lock += ".lock";
    holder.result = test::run_process({QV_HOLD_LOCK_HELPER_PATH, lock.string(), ready.string(), holder.release.string()});
  });
  const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The cases must not start before the helper has signalled, or they might find the lock free.
  // The 30 seconds only bound the wait for a helper that never gets there.
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < wait_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(ready));

  const std::string busy = "网站列表正被另一个进程修改，请稍后重试。";
  struct Case {
    const char* what;
    std::optional<std::string> file_before;  // nullopt: no file yet
    const char* command;
    command::Payload args;
    bool ok;
  };
  const Case cases[] = {
      {"the first list seeds, under the lock", std::nullopt, "list_monitor_sites", json::Json::object(), false},
      {"an addition", kEmptyStore, "upsert_monitor_site",
       json::Json{{"input", {{"name", "n"}, {"url", "https://n.example"}}}}, false},
      {"a deletion", sites::monitor_store_file_text(sites::seeded_monitor_store()), "delete_monitor_site",
       json::Json{{"siteId", "site-api"}}, false},
      {"a list of an existing file reads without the lock", kEmptyStore, "list_monitor_sites", json::Json::object(),
       true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    if (c.file_before) test::write_text(file, *c.file_before);
    const auto start = std::chrono::steady_clock::now();
    auto answer = test::dispatch(c.command, c.args);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(answer.ok, c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(answer.value, json::Ordered(busy)) << c.what;
    }
    // The bound is 250 ms; the rest is room for a busy machine, far below the old 10 s.
    EXPECT_LT(took.count(), 1000) << c.what;
    if (c.file_before) {
      EXPECT_EQ(test::read_text(file), *c.file_before) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(file)) << c.what;
    }
  }

  // The join inside let_go has to come before result is read, because the thread writes it.
  holder.let_go();
  EXPECT_EQ(holder.result.exit_code, 0) << holder.result.err;
  // Starting from an empty store makes the one site counted at the end the retried addition and
  // not a seeded one.
  test::write_text(file, kEmptyStore);
  auto answer = test::dispatch("upsert_monitor_site", json::Json{{"input", {{"name", "n"}, {"url", "https://n.example"}}}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(sites::deserialize_monitor_store(test::read_text(file))->sites.size(), 1u);
}
