// The API-key commands against the fake gateway: candidate fallbacks, request bodies and paths,
// the texts of each step, and that requests go out strictly one after another.
#include <gtest/gtest.h>

#include <thread>

#include "build_settings.hpp"
#include "command_outcome.hpp"
#include "expected_json.hpp"
#include "fake_gateway.hpp"
#include "test_support.hpp"

using namespace qv;
using json::Json;
using test::FakeGateway;
using test::Reply;

namespace {

// Taken from the build settings, so expected keys and masks are computed from it and the tests do
// not depend on one particular prefix.
const std::string kPrefix = build::kKeyPrefix;

// The address ends in a slash and a space, so every command run through this helper must clean it
// first. Values in extra are merged last and replace a default of the same name.
Json session(const FakeGateway& gw, Json extra = Json::object()) {
  Json args = {{"apiBaseUrl", gw.url() + "/ "}, {"token", "tok"}, {"userId", -7}};
  args.update(extra);
  return args;
}

// Returns the raw answer text. Tests that compare it directly also pin key order and spacing; the
// others pass it to json_is.
std::string ok_result(const std::string& name, Json args) { return test::ok_text(test::run_command(name, std::move(args))); }

std::string error_text(const std::string& name, Json args) {
  return test::error_text(test::run_command(name, std::move(args)));
}

// Method and target in order of arrival. Comparing the whole list checks the order of the
// candidates and also that nothing else was sent.
std::vector<std::string> targets(const FakeGateway& gw) {
  std::vector<std::string> out;
  for (const auto& r : gw.requests()) out.push_back(r.method + " " + r.target);
  return out;
}

// Passes when nothing was recorded, so it proves something only beside a check of the answer or of
// the targets.
void expect_session_headers(const FakeGateway& gw) {
  for (const auto& r : gw.requests()) {
    EXPECT_EQ(r.header("Authorization"), "Bearer tok") << r.target;
    EXPECT_EQ(r.header("New-Api-User"), "-7") << r.target;
  }
}

// A key record as the commands answer it, with the values a test names; the rest stay null.
json::Ordered summary(const std::string& id, const std::string& name, const std::string& key, const std::string& masked,
                      json::Ordered group = nullptr) {
  // All keys are laid out here in the order of the answer; the assignments below fill existing
  // places and do not append new ones.
  auto record = test::ordered(R"({
    "id": null, "name": null, "key": null, "key_masked": null, "group": null,
    "cross_group_retry": null, "status": null, "quota": null, "used": null
  })");
  record["id"] = id;
  record["name"] = name;
  record["key"] = key;
  record["key_masked"] = masked;
  // Null and an empty string are different answers: null means the record names no group, an empty
  // string that the group was cleared.
  record["group"] = std::move(group);
  return record;
}

}  // namespace

// ---- listing --------------------------------------------------------------------------------

TEST(ListApiTokens, SecondCandidateAnswersWithTolerantItems) {
  FakeGateway gw;
  // An unreadable 404 page does not end the command; it only moves on to the next candidate.
  gw.push("/api/token/", Reply::json("<html>not found</html>", 404));
  // Six items give four tokens. The one with neither id nor name and the stray string are dropped,
  // and the last uses its name as id. A missing name becomes "Token" plus the id, "1,000" is read
  // as 1000.0, numeric ids and statuses become text, and an item without a key gets the on-demand
  // label as its mask.
  gw.push("/api/token/search", Reply::ok(R"({"items":[
      {"id":1,"name":"a","key":"abcdefghijklmnop","group":"vip","status":1,"remain_quota":"1,000","used_quota":5},
      {"id":2,"key":"ab**********yz"},
      {"id":3},
      {"status":2},
      "stray",
      {"name":"only-name"}]})"));
  // The keys begin with the build's prefix: they are filled in below.
  auto expected = test::ordered(R"({
    "endpoint": "/api/token/search",
    "tokens": [
      {"id": "1", "name": "a", "key": "", "key_masked": "", "group": "vip",
       "cross_group_retry": null, "status": "1", "quota": 1000.0, "used": 5.0},
      {"id": "2", "name": "Token 2", "key": "", "key_masked": "", "group": null,
       "cross_group_retry": null, "status": null, "quota": null, "used": null},
      {"id": "3", "name": "Token 3", "key": "", "key_masked": "按需读取", "group": null,
       "cross_group_retry": null, "status": null, "quota": null, "used": null},
      {"id": "only-name", "name": "only-name", "key": "", "key_masked": "按需读取", "group": null,
       "cross_group_retry": null, "status": null, "quota": null, "used": null}
    ]
  })");
  const std::string p = kPrefix;
  auto& tokens = expected["tokens"];
  tokens[0]["key"] = p + "abcdefghijklmnop";
  // The mask is the first four characters of the completed key, prefix included, then three dots
  // and the last four: "mnop" for this key.
  tokens[0]["key_masked"] = (p + "abcdefghijklmnop").substr(0, 4) + "...mnop";
  tokens[1]["key"] = p + "ab**********yz";
  // A key the gateway has already masked goes through the same rule, so its last four characters,
  // "**yz", still hold two stars.
  tokens[1]["key_masked"] = (p + "ab").substr(0, 4) + "...**yz";
  EXPECT_TRUE(test::json_is(ok_result("list_api_tokens", session(gw)), expected));
  EXPECT_EQ(targets(gw), (std::vector<std::string>{"GET /api/token/", "GET /api/token/search"}));
  expect_session_headers(gw);
}

TEST(ListApiTokens, FirstUsableAnswerEndsTheSearch) {
  FakeGateway gw;
  // An empty list is a usable answer. Were it treated as a failure, the second candidate would be
  // asked and the count below would be 2.
  gw.push("/api/token/", Reply::ok("[]"));
  EXPECT_EQ(ok_result("list_api_tokens", session(gw)), R"({"endpoint":"/api/token/","tokens":[]})");
  EXPECT_EQ(gw.count(), 1u);

  gw.reset();
  // Success without any data also counts as an empty list and not as a malformed answer.
  gw.push("/api/token/", Reply::json(R"({"success":true})"));
  EXPECT_EQ(ok_result("list_api_tokens", session(gw)), R"({"endpoint":"/api/token/","tokens":[]})");

  gw.reset();
  // The list may sit one level deeper, under data.tokens, and an id need not be a number.
  gw.push("/api/token/", Reply::ok(R"({"data":{"tokens":[{"id":"x9"}]}})"));
  EXPECT_TRUE(test::json_is(ok_result("list_api_tokens", session(gw)), R"({
    "endpoint": "/api/token/",
    "tokens": [
      {"id": "x9", "name": "Token x9", "key": "", "key_masked": "按需读取", "group": null,
       "cross_group_retry": null, "status": null, "quota": null, "used": null}
    ]
  })"));
}

TEST(ListApiTokens, AllCandidatesFailingJoinTheirTexts) {
  // In the first row neither envelope has a message, so each part names its own path and status.
  // In the second, the gateway's message and the undecodable text are used as they are. One common
  // prefix stands in front and a full-width semicolon joins the parts.
  struct Case {
    Reply first;
    Reply second;
    std::string expected;
  } cases[] = {
      {Reply::json(R"({"success":false})", 404), Reply::json(R"({"success":false,"message":null})", 404),
       "API 密钥读取失败：/api/token/ 返回 HTTP 404 Not Found；/api/token/search 返回 HTTP 404 Not Found"},
      {Reply::json(R"({"success":false,"message":"令牌无效"})"), Reply::json("oops", 502),
       "API 密钥读取失败：令牌无效；Quenvara 返回了无法解析的响应：HTTP 502 Bad Gateway"},
  };
  for (auto& c : cases) {
    FakeGateway gw;
    gw.always("/api/token/", c.first);
    gw.push("/api/token/search", c.second);
    EXPECT_EQ(error_text("list_api_tokens", session(gw)), c.expected);
  }
}

TEST(ListApiTokens, UnreachableGatewayStopsAtTheFirstCandidate) {
  Json args = {{"apiBaseUrl", test::refused_url()}, {"token", "tok"}, {"userId", 1}};
  const std::string text = error_text("list_api_tokens", args);
  // rfind with position 0 can match only at the very start, so this is a test for the prefix.
  EXPECT_EQ(text.rfind("无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（", 0), 0u) << text;
  // An unreachable host ends the search with the plain connection text. The joined list text would
  // mean the failure had been treated as one candidate's bad answer.
  EXPECT_EQ(text.find("API 密钥读取失败"), std::string::npos);
}

TEST(ListTokenGroups, ObjectFormSortedAndCleaned) {
  FakeGateway gw;
  // "VIP " and "vip" count as one group, compared without outer blanks and case. The one kept is
  // "VIP ", which sorts first by bytes, and its id stays untrimmed. The blank id is dropped and a
  // ratio of 1 is answered as null. The result is ordered by name: "a", "dup", then the Chinese
  // name.
  gw.push("/api/user/self/groups", Reply::ok(R"({"vip":{"desc":"贵宾","ratio":2},"default":{"desc":"默认","ratio":1},)"
                                             R"("a":{},"VIP ":{"desc":"dup","ratio":"3"}," ":{"desc":"blank"}})"));
  EXPECT_TRUE(test::json_is(ok_result("list_token_groups", session(gw)), R"({
    "endpoint": "/api/user/self/groups",
    "groups": [
      {"id": "a", "name": "a", "description": null, "ratio": null},
      {"id": "VIP ", "name": "dup", "description": "dup", "ratio": "3"},
      {"id": "default", "name": "默认", "description": "默认", "ratio": null}
    ]
  })"));
  expect_session_headers(gw);
}

TEST(ListTokenGroups, ArrayFormFromTheSecondCandidate) {
  FakeGateway gw;
  gw.push("/api/user/self/groups", Reply::json("{", 500));
  // "b", "B" and " b " collapse into the first. The entry without id or name is dropped, and "
  // 1.00 " is recognised as a ratio of one and becomes null. "C" comes before "a" because names
  // compare by bytes, with capitals first.
  gw.push("/api/user/groups", Reply::ok(R"(["b","B"," b ","a",{"id":"c","name":"C","ratio":" 1.00 "},{"ratio":0.5}])"));
  EXPECT_TRUE(test::json_is(ok_result("list_token_groups", session(gw)), R"({
    "endpoint": "/api/user/groups",
    "groups": [
      {"id": "c", "name": "C", "description": null, "ratio": null},
      {"id": "a", "name": "a", "description": null, "ratio": null},
      {"id": "b", "name": "b", "description": null, "ratio": null}
    ]
  })"));
  EXPECT_EQ(targets(gw), (std::vector<std::string>{"GET /api/user/self/groups", "GET /api/user/groups"}));
}

TEST(ListTokenGroups, AllCandidatesFailing) {
  FakeGateway gw;
  gw.push("/api/user/self/groups", Reply::json("{", 500));
  gw.push("/api/user/groups", Reply::json(R"({"success":false,"message":"无权限"})", 403));
  // The first part has wording of its own for groups and names the status. The second is the
  // gateway's message alone, although its status was 403.
  EXPECT_EQ(error_text("list_token_groups", session(gw)),
            "分组读取失败：Quenvara 返回了无法解析的分组响应：HTTP 500 Internal Server Error；无权限");
}

// ---- creating -------------------------------------------------------------------------------

TEST(CreateApiToken, FindsTheNewKeyInTheListAndRevealsIt) {
  FakeGateway gw;
  const std::string long_name = "名" + std::string(59, 'n');  // 60 characters
  // The cut counts characters, not bytes. The first character takes three bytes in UTF-8, so these
  // 50 characters are 52 bytes, and a cut at 50 bytes would give a shorter name.
  const std::string settled = "名" + std::string(49, 'n');    // the first 50
  // The reply confirms the creation but holds no record, which forces the search through the list.
  gw.push("POST /api/token/", Reply::json(R"({"success":true,"data":null})"));
  // Entry 10 has the uncut name and must not match. Entries 11 and 12 both have the settled name,
  // and the first in list order is taken.
  gw.push("GET /api/token/", Reply::ok(R"({"items":[{"id":10,"name":")" + long_name + R"("},)"
                                       R"({"id":11,"name":")" + settled + R"(","group":"auto"},)"
                                       R"({"id":12,"name":")" + settled + R"("}]})"));
  gw.push("/api/token/11/key", Reply::ok(R"({"key":"abcdefghijklmnopqrstuvwx"})"));
  const std::string key = kPrefix + "abcdefghijklmnopqrstuvwx";
  // The blanks around the name are removed before the cut; otherwise the two leading ones would
  // use up two of the 50 characters.
  EXPECT_TRUE(test::json_is(ok_result("create_api_token", session(gw, {{"name", "  " + long_name + " "}})),
                            summary("11", settled, key, key.substr(0, 4) + "...uvwx", "auto")));
  EXPECT_EQ(targets(gw), (std::vector<std::string>{"POST /api/token/", "GET /api/token/?p=1&size=20",
                                                   "POST /api/token/11/key"}));
  const auto reqs = gw.requests();
  // The name is the settled one, filled in below.
  auto body = test::ordered(R"({
    "allow_ips": "", "cross_group_retry": false, "expired_time": -1, "group": "",
    "model_limits": "", "model_limits_enabled": false, "name": "", "remain_quota": 0,
    "unlimited_quota": true
  })");
  body["name"] = settled;
  EXPECT_TRUE(test::json_is(reqs[0].body, body));
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // The key is revealed with a POST that has no body; the id in the path says everything.
  EXPECT_EQ(reqs[2].body, "");
  expect_session_headers(gw);
}

TEST(CreateApiToken, RecordFromTheCreationReplyAndRequestedGroup) {
  FakeGateway gw;
  // The reply itself holds the record, so no list request may follow; the targets below prove
  // that. Its group differs from the requested one on purpose, and the requested "vip" must win.
  gw.push("POST /api/token/", Reply::ok(R"({"id":5,"name":"monitor","group":"other"})"));
  // The key may come as a bare string as well as inside an object. This one is too short for the
  // usual mask, so every character, prefix included, is replaced by a star.
  gw.push("/api/token/5/key", Reply::ok(R"("short")"));
  const std::string key = kPrefix + "short";
  // A name made only of blanks, the ideographic space among them, falls back to "monitor", and the
  // group is trimmed before it is sent.
  EXPECT_TRUE(test::json_is(ok_result("create_api_token", session(gw, {{"name", " \u3000"}, {"group", " vip "}})),
                            summary("5", "monitor", key, std::string(key.size(), '*'), "vip")));
  EXPECT_EQ(targets(gw), (std::vector<std::string>{"POST /api/token/", "POST /api/token/5/key"}));
  // Works as a plain substring because the body is compact and sorted, which puts "model_limits"
  // directly after "group".
  EXPECT_NE(gw.requests()[0].body.find(R"("group":"vip","model_limits")"), std::string::npos);
  EXPECT_NE(gw.requests()[0].body.find(R"("name":"monitor")"), std::string::npos);
}

TEST(CreateApiToken, FailureTexts) {
  // The expected text depends on how far the command got. Once the gateway has confirmed the
  // creation, a failing list step says that the key exists. A blank id or ".." is refused with no
  // key request, which is why those rows queue only the creation. A revealed key that still holds
  // stars, or is blank, counts as not revealed.
  struct Case {
    std::vector<std::pair<std::string, Reply>> replies;
    std::string expected;
  } cases[] = {
      {{{"POST /api/token/", Reply::json(R"({"success":false})", 403)}}, "API 密钥创建失败：HTTP 403 Forbidden"},
      {{{"POST /api/token/", Reply::json("busy", 503)}}, "Quenvara 返回了无法解析的响应：HTTP 503 Service Unavailable"},
      {{{"POST /api/token/", Reply::ok("7")}, {"GET /api/token/", Reply::ok(R"([{"id":1,"name":"other"}])")}},
       "API 密钥已创建，但没有在列表中找到新密钥。"},
      {{{"POST /api/token/", Reply::ok(R"({"x":1})")}, {"GET /api/token/", Reply::json("<html>", 500)}},
       "API 密钥已创建，但 Quenvara 返回了无法解析的响应：HTTP 500 Internal Server Error"},
      {{{"POST /api/token/", Reply::ok("null")}, {"GET /api/token/", Reply::json(R"({"success":false})", 401)}},
       "API 密钥已创建，但读取新密钥失败。"},
      {{{"POST /api/token/", Reply::ok(R"({"id":" ","name":"n"})")}}, "API 密钥 ID 为空。"},
      {{{"POST /api/token/", Reply::ok(R"({"id":"..","name":"n"})")}}, "API 密钥 ID 为空。"},
      {{{"POST /api/token/", Reply::ok(R"({"id":3})")}, {"/api/token/3/key", Reply::ok(R"({"key":"sk-ab***yz"})")}},
       "读取 API 密钥内容失败。"},
      {{{"POST /api/token/", Reply::ok(R"({"id":3})")}, {"/api/token/3/key", Reply::ok(R"("  ")")}},
       "读取 API 密钥内容失败。"},
      {{{"POST /api/token/", Reply::ok(R"({"id":3})")}, {"/api/token/3/key", Reply::json(R"({"success":false})", 404)}},
       "读取 API 密钥内容失败：HTTP 404 Not Found"},
  };
  for (auto& c : cases) {
    FakeGateway gw;
    for (auto& [route, reply] : c.replies) gw.push(route, reply);
    // A JSON null for the group is accepted and means that no group was chosen.
    EXPECT_EQ(error_text("create_api_token", session(gw, {{"name", "n"}, {"group", nullptr}})), c.expected);
  }
}

TEST(CreateApiToken, GatewayGoneDuringTheListFallback) {
  // The gateway stops once the creation has been answered: the list request cannot be sent, and
  // the connection detail is not shown.
  FakeGateway gw;
  Reply created = Reply::ok("null");
  // The delay keeps the creation request pending while the other thread notices it and stops the
  // gateway, so the list request that follows finds nobody listening.
  created.delay = std::chrono::milliseconds(300);
  gw.push("POST /api/token/", created);
  // Waits for the request to arrive before stopping. Stopping any earlier would make the creation
  // itself fail, and another text would come back.
  std::thread stopper([&] {
    while (gw.count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    gw.stop();
  });
  const std::string text = error_text("create_api_token", session(gw, {{"name", "n"}}));
  // The thread uses gw by reference, so it has to end before gw goes out of scope.
  stopper.join();
  EXPECT_EQ(text, "API 密钥已创建，但读取新密钥失败。");
  EXPECT_EQ(gw.count(), 1u);
}

// ---- editing --------------------------------------------------------------------------------

TEST(UpdateApiToken, RegroupWritesTheWholeObjectSorted) {
  FakeGateway gw;
  // The keys are out of order, also inside the nested object, and some fields mean nothing to the
  // command. The body compared below shows that all of them are written back, sorted at every
  // level, with only the group changed.
  gw.push("GET /api/token/42", Reply::ok(R"({"name":"k","id":42,"group":"old","z":[1,{"b":2,"a":1}],"expired_time":-1})"));
  gw.push("PUT /api/token/", Reply::json(R"({"success":true})"));
  // The update reply has no data, so the answer is built from the object that was sent. The key id
  // and the new group both arrive trimmed.
  EXPECT_TRUE(test::json_is(ok_result("update_api_token_group", session(gw, {{"tokenId", " 42 "}, {"group", "  new  "}})),
                            summary("42", "k", "", "按需读取", "new")));
  const auto reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "PUT");
  EXPECT_EQ(reqs[1].target, "/api/token/");
  EXPECT_EQ(reqs[1].body, R"({"expired_time":-1,"group":"new","id":42,"name":"k","z":[1,{"a":1,"b":2}]})");
  expect_session_headers(gw);
}

TEST(UpdateApiToken, ReplyRecordWinsButTheRequestedValueStays) {
  FakeGateway gw;
  gw.push("GET /api/token/1", Reply::ok(R"({"id":1,"name":"k"})"));
  // The name is taken from this record, but its group is ignored in favour of the value just
  // requested.
  gw.push("PUT /api/token/", Reply::ok(R"({"id":1,"name":"from-reply","group":"elsewhere"})"));
  // A blank group is a valid request: it clears the group and is written and answered as an empty
  // string, not null.
  EXPECT_TRUE(test::json_is(ok_result("update_api_token_group", session(gw, {{"tokenId", "1"}, {"group", " "}})),
                            summary("1", "from-reply", "", "按需读取", "")));
  EXPECT_EQ(gw.requests()[1].body, R"({"group":"","id":1,"name":"k"})");

  gw.reset();
  // 45 letters and 8 Chinese characters. The cut at 50 characters keeps 5 of the 8, which gives
  // the name expected below.
  const std::string long_name = std::string(45, 'x') + "密钥密钥密钥密钥";  // 53 characters
  gw.push("GET /api/token/1", Reply::ok(R"({"id":1,"name":"k"})"));
  // Data that is not an object cannot serve as a record, so the answer again comes from the object
  // sent.
  gw.push("PUT /api/token/", Reply::ok("12"));
  EXPECT_TRUE(test::json_is(ok_result("update_api_token_name", session(gw, {{"tokenId", "1"}, {"name", long_name}})),
                            summary("1", std::string(45, 'x') + "密钥密钥密", "", "按需读取")));

  gw.reset();
  gw.push("GET /api/token/1", Reply::ok(R"({"id":1,"name":"k"})"));
  // An empty object is no record either: the id and name expected below can only come from the
  // object that was sent.
  gw.push("PUT /api/token/", Reply::ok("{}"));
  EXPECT_TRUE(test::json_is(ok_result("update_api_token_name", session(gw, {{"tokenId", "1"}, {"name", "  "}})),
                            summary("1", "monitor", "", "按需读取")));
  EXPECT_EQ(gw.requests()[1].body, R"({"id":1,"name":"monitor"})");
}

TEST(UpdateApiToken, FailureTexts) {
  struct Case {
    const char* command;
    std::vector<std::pair<std::string, Reply>> replies;
    std::string expected;
    // Separates a failure while reading from one while writing: 1 means that the PUT was never
    // sent, so the stored key is unchanged.
    std::size_t requests;
  } cases[] = {
      {"update_api_token_group", {{"GET /api/token/1", Reply::json(R"({"success":false})", 404)}},
       "读取 API 密钥配置失败：HTTP 404 Not Found", 1},
      {"update_api_token_group", {{"GET /api/token/1", Reply::ok("[]")}}, "API 密钥配置格式不正确。", 1},
      {"update_api_token_name", {{"GET /api/token/1", Reply::json(R"({"success":true})")}}, "API 密钥配置格式不正确。", 1},
      {"update_api_token_group",
       {{"GET /api/token/1", Reply::ok("{}")}, {"PUT /api/token/", Reply::json("x", 500)}},
       "更新 API 密钥分组失败：HTTP 500 Internal Server Error", 2},
      {"update_api_token_name",
       {{"GET /api/token/1", Reply::ok("{}")}, {"PUT /api/token/", Reply::json(R"({"success":false})", 400)}},
       "更新 API 密钥名称失败：HTTP 400 Bad Request", 2},
      {"update_api_token_group",
       {{"GET /api/token/1", Reply::ok(R"({"x":1})")}, {"PUT /api/token/", Reply::json(R"({"success":true})")}},
       "API 密钥分组已更新，但响应格式不正确。", 2},
  };
  for (auto& c : cases) {
    FakeGateway gw;
    for (auto& [route, reply] : c.replies) gw.push(route, reply);
    // Group and name are both passed each time, so one set of arguments serves both commands.
    EXPECT_EQ(error_text(c.command, session(gw, {{"tokenId", "1"}, {"group", "g"}, {"name", "n"}})), c.expected)
        << c.command;
    EXPECT_EQ(gw.count(), c.requests) << c.command << " " << c.expected;
  }
}

TEST(DeleteApiToken, ResultAndTexts) {
  FakeGateway gw;
  // The data in the reply is not passed on; a successful deletion answers with JSON null whatever
  // it holds.
  gw.push("DELETE /api/token/9", Reply::json(R"({"success":true,"data":{"ignored":1}})"));
  EXPECT_EQ(ok_result("delete_api_token", session(gw, {{"tokenId", "9"}})), "null");
  EXPECT_EQ(targets(gw), (std::vector<std::string>{"DELETE /api/token/9"}));
  expect_session_headers(gw);

  // A 200 answer that is no envelope still counts as a failed deletion, because only a readable
  // success confirms it.
  struct Case {
    Reply reply;
    std::string expected;
  } cases[] = {
      {Reply::json("deleted"), "删除 API 密钥失败：HTTP 200 OK"},
      {Reply::json(R"({"success":false})", 404), "删除 API 密钥失败：HTTP 404 Not Found"},
  };
  for (auto& c : cases) {
    FakeGateway g2;
    g2.push(c.reply);
    EXPECT_EQ(error_text("delete_api_token", session(g2, {{"tokenId", "9"}})), c.expected);
  }
  Json args = {{"apiBaseUrl", test::refused_url()}, {"token", "t"}, {"userId", 1}, {"tokenId", "9"}};
  const std::string text = error_text("delete_api_token", args);
  // Here the connection text is kept after the command's own prefix, in contrast to
  // get_api_token_key, which leaves it out.
  EXPECT_EQ(text.rfind("删除 API 密钥失败：无法连接 Quenvara 服务", 0), 0u) << text;
}

TEST(GetApiTokenKey, RevealsCompletesAndRefuses) {
  FakeGateway gw;
  // The gateway sends the key without the prefix, and the command completes it.
  gw.push("POST /api/token/8/key", Reply::ok(R"("abcdefghijkl")"));
  EXPECT_TRUE(test::json_is(ok_result("get_api_token_key", session(gw, {{"tokenId", " 8 "}})),
                            json::Ordered(kPrefix + "abcdefghijkl")));
  EXPECT_EQ(gw.requests().at(0).body, "");
  expect_session_headers(gw);

  // A masked, empty or missing key in a successful reply gives the same plain text; the status is
  // added only when the answer itself fails.
  struct Case {
    Reply reply;
    std::string expected;
  } cases[] = {
      {Reply::ok(R"({"key":"sk-ab****yz"})"), "读取 API 密钥内容失败。"},
      {Reply::ok(R"({"key":""})"), "读取 API 密钥内容失败。"},
      {Reply::json(R"({"success":true})"), "读取 API 密钥内容失败。"},
      {Reply::json("<html>", 502), "读取 API 密钥内容失败：HTTP 502 Bad Gateway"},
  };
  for (auto& c : cases) {
    FakeGateway g2;
    g2.push(c.reply);
    EXPECT_EQ(error_text("get_api_token_key", session(g2, {{"tokenId", "8"}})), c.expected);
  }
  Json args = {{"apiBaseUrl", test::refused_url()}, {"token", "t"}, {"userId", 1}, {"tokenId", "8"}};
  // The equality check on the whole text shows that no connection detail is added for an
  // unreachable gateway.
  EXPECT_EQ(error_text("get_api_token_key", args), "读取 API 密钥内容失败。");
}

TEST(KeyIds, CraftedIdsStayInsideOneSegment) {
  // Blank, "." and ".." are refused before anything is sent.
  for (const char* command : {"update_api_token_group", "update_api_token_name", "delete_api_token", "get_api_token_key"}) {
    // URL handling resolves "." and ".." as path steps even when they are correctly encoded as a
    // segment, so "/api/token/.." would address "/api/". Blanks are trimmed first, which is why "
    // .. " is refused too.
    for (const char* id : {"", " \u3000 ", ".", "..", " .. "}) {
      FakeGateway gw;
      EXPECT_EQ(error_text(command, session(gw, {{"tokenId", id}, {"group", "g"}, {"name", "n"}})), "API 密钥 ID 为空。")
          << command << " [" << id << "]";
      EXPECT_EQ(gw.count(), 0u) << command;
    }
  }
  // Anything else becomes one percent-encoded segment.
  struct Case {
    const char* id;
    const char* segment;
  } cases[] = {
      {"../user/self", "..%2Fuser%2Fself"},
      {"1?p=2#x", "1%3Fp%3D2%23x"},
      {"%2e%2e", "%252e%252e"},
      {"a b", "a%20b"},
      {"密", "%E5%AF%86"},
      {"...", "..."},
  };
  for (const auto& c : cases) {
    FakeGateway gw;
    gw.push(Reply::json(R"({"success":true})"));
    (void)test::run_command("delete_api_token", session(gw, {{"tokenId", c.id}}));
    // Checked with ASSERT, since the next line reads the first recorded request.
    ASSERT_EQ(gw.count(), 1u) << c.id;
    EXPECT_EQ(gw.requests()[0].target, std::string("/api/token/") + c.segment) << c.id;
  }
}
