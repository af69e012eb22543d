// validate_auth_token and login_with_account through the real dispatcher against the fake
// gateway, and a few of the same calls through the command driver.
#include <gtest/gtest.h>

#include <chrono>

#include "app/commands.hpp"
#include "command_outcome.hpp"
#include "expected_json.hpp"
#include "fake_gateway.hpp"
#include "test_support.hpp"

using qv::json::Json;
using qv::test::FakeGateway;
using qv::test::Reply;

namespace {

// Expected texts of the failure tests. This one is a prefix: a test appends the status code and
// reason phrase, such as "401 Unauthorized", and compares the whole text.
const std::string kUndecodable = "Quenvara 返回了无法解析的响应：HTTP ";
// Ends inside an open bracket because a transport detail follows that differs between machines, so
// tests compare it with starts_with.
const std::string kConnPrefix = "无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（";
const std::string kRateLimited = "请求过于频繁，已自动重试但仍被限流，请稍后再试。";

// The base address has no default because each test talks to its own fake gateway. The user id is
// a JSON number here; a test that needs another type overwrites the field.
Json validate_args(const std::string& base, const std::string& token = "tok-123", std::int64_t user = 42) {
  return Json{{"apiBaseUrl", base}, {"token", token}, {"userId", user}};
}

Json login_args(const std::string& base, const std::string& account = "alice", const std::string& password = "pw") {
  return Json{{"apiBaseUrl", base}, {"account", account}, {"password", password}};
}

// One record with the forms a number may arrive in: a fraction in a string, a padded string, a
// plain number, text that is no number, and null. It also mixes snake_case and camelCase names and
// carries an unknown field.
const char* kFullRecord =
    R"({"id":9,"username":"alice","display_name":"Alice","email":"a@example.com","role":1,"group":"default",)"
    R"("remaining_quota":"1500000.75","usedQuota":" 250000 ","requestCount":"12","aff_quota":0,)"
    R"("aff_history_quota":"x","aff_count":null,"extra":[1,{"k":"v"}]})";
// What the reader must make of it: "1500000.75" loses its fraction and becomes 1500000, " 250000 "
// is trimmed to 250000, and "x" becomes null instead of failing the record. remaining_quota comes
// out as quota, the camelCase names as snake_case, and extra is dropped.
const char* kFullRecordOut = R"({
  "id": 9, "username": "alice", "display_name": "Alice", "email": "a@example.com", "role": 1,
  "group": "default", "quota": 1500000, "used_quota": 250000, "request_count": 12, "aff_quota": 0,
  "aff_history_quota": null, "aff_count": null
})";

}  // namespace

TEST(ValidateAuthToken, ReturnsTheRecordAndSendsExactlyTheSessionHeaders) {
  FakeGateway g;
  g.push("GET /api/user/self", Reply::ok(kFullRecord));
  // The base address carries an ideographic space, blanks and three trailing slashes. All must go,
  // or the request target checked below would not be exactly /api/user/self. The negative user id
  // must pass through as it is.
  auto out = qv::test::run_command("validate_auth_token", validate_args("\u3000 " + g.url() + "///  ", " tok-123 ", -5));
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_TRUE(qv::test::json_is(out.text, kFullRecordOut));
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/api/user/self");
  // Counting matters as well as the value: a header added twice would still show the right text on
  // lookup.
  EXPECT_EQ(reqs[0].header_count("Authorization"), 1u);
  EXPECT_EQ(reqs[0].header_count("New-Api-User"), 1u);
  // The token goes out untrimmed; the server's parser drops only the trailing blank.
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer  tok-123");
  EXPECT_EQ(reqs[0].header("New-Api-User"), "-5");
  EXPECT_EQ(reqs[0].header("User-Agent"), "QuenvaraMonitor/0.1.0");
}

// Each row is one reply and the exact text the caller must get for it. All rows share one gateway,
// which is what lets the count at the end speak for the whole table.
TEST(ValidateAuthToken, FailureTexts) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // The body is decoded before the status is judged: a 500 whose record lacks username is reported
  // as undecodable, not as a failed request. In a readable body that reports failure the message
  // wins, even an empty one. Without a message, 200 and 299 give the general text, while 302, 401
  // and 599 name the status. Repeated keys make a body undecodable, and so do quota and
  // remain_quota together, since both name one field.
  const Case cases[] = {
      {200, R"({"success":true})", "授权令牌验证失败。"},
      {200, R"({"success":true,"data":null})", "授权令牌验证失败。"},
      {200, R"({"success":false,"message":"令牌已过期"})", "令牌已过期"},
      {200, R"({"success":false,"message":null})", "请求失败。"},
      {200, R"({"success":false,"message":"","data":{"id":1,"username":"u"}})", ""},
      {401, R"({"success":false,"message":"无权进行此操作"})", "无权进行此操作"},
      {401, R"({"success":true})", "请求失败：HTTP 401 Unauthorized"},
      {401, "<html>Unauthorized</html>", kUndecodable + "401 Unauthorized"},
      {500, R"({"success":true,"data":{"id":1}})", kUndecodable + "500 Internal Server Error"},
      {200, R"({"success":true,"data":{"id":1}})", kUndecodable + "200 OK"},
      {200, R"({"success":true,"data":{"id":"1","username":"u"}})", kUndecodable + "200 OK"},
      {200, R"({"success":true,"data":{"id":1,"username":"u","role":"admin"}})", kUndecodable + "200 OK"},
      {200, R"({"success":true,"data":{"id":1,"username":"u","email":7}})", kUndecodable + "200 OK"},
      {200, R"({"success":true,"data":{"id":1,"username":"u","quota":1,"remain_quota":1}})", kUndecodable + "200 OK"},
      {200, R"({"success":true,"data":{"id":1,"username":"u","username":"v"}})", kUndecodable + "200 OK"},
      {200, R"({"success":true,"success":true,"data":{"id":1,"username":"u"}})", kUndecodable + "200 OK"},
      {200, R"({"success":"yes","data":{"id":1,"username":"u"}})", kUndecodable + "200 OK"},
      {200, R"({"data":{"id":1,"username":"u"}})", kUndecodable + "200 OK"},
      {200, "", kUndecodable + "200 OK"},
      {299, R"({"success":false})", "请求失败。"},
      {302, R"({"success":true})", "请求失败：HTTP 302 Found"},
      {599, R"({"success":true})", "请求失败：HTTP 599 <unknown status code>"},
  };
  FakeGateway g;
  for (const auto& c : cases) {
    // Queued without a route, so it answers whichever request comes next; each case must use up
    // exactly its own reply.
    g.push(Reply::json(c.body, c.status));
    auto out = qv::test::run_command("validate_auth_token", validate_args(g.url()));
    EXPECT_FALSE(out.ok) << c.body;
    EXPECT_EQ(out.text, c.error) << c.status << " " << c.body;
  }
  // One request for each row: none of these failures, the 500 and 599 answers included, is tried
  // again.
  EXPECT_EQ(g.count(), std::size(cases));
}

TEST(ValidateAuthToken, TransportFailures) {
  // Refused connection: the connection text at once.
  auto refused = qv::test::run_command("validate_auth_token", validate_args(qv::test::refused_url()));
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with(kConnPrefix)) << refused.text;

  FakeGateway g;
  // A body cut short after the status line is an unreadable answer, not a lost connection.
  g.push(Reply::truncated(R"({"success":true,"data":{"id":1,)", 4096, 200));
  auto cut = qv::test::run_command("validate_auth_token", validate_args(g.url()));
  EXPECT_EQ(cut.text, kUndecodable + "200 OK");

  // A token that cannot be a header value never leaves: the connection text, no request, and the
  // token is not in the text.
  auto bad = qv::test::run_command("validate_auth_token", validate_args(g.url(), "secret\r\nX-Evil: 1"));
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.text.starts_with(kConnPrefix)) << bad.text;
  EXPECT_EQ(bad.text.find("secret"), std::string::npos);
  // The one request is the truncated answer's above; the refused token added none.
  EXPECT_EQ(g.count(), 1u);

  // A scheme other than http or https is a send failure too.
  auto ftp = qv::test::run_command("validate_auth_token", validate_args("ftp://127.0.0.1:1"));
  EXPECT_TRUE(ftp.text.starts_with(kConnPrefix)) << ftp.text;
}

// Rate limiting is recognised by the status alone: the body is not JSON, yet the result is the
// rate limit text and not the undecodable one.
TEST(ValidateAuthToken, PersistentRateLimitAfterThreeAttempts) {
  FakeGateway g;
  // A standing reply, since the number of attempts is what is being measured. Retry-After of 0
  // keeps the waits between them short.
  g.always("/api/user/self", Reply::json("not json", 429).header("Retry-After", "0"));
  auto out = qv::test::run_command("validate_auth_token", validate_args(g.url()));
  EXPECT_EQ(out.text, kRateLimited);
  // The first attempt and two repeats.
  EXPECT_EQ(g.count(), 3u);
}

TEST(ValidateAuthToken, ArgumentErrorsSendNothing) {
  FakeGateway g;
  Json args = validate_args(g.url());
  // A numeric string is refused, not converted, although the readers of gateway answers accept
  // such strings for quotas.
  args["userId"] = "42";
  auto out = qv::test::run_command("validate_auth_token", args);
  EXPECT_FALSE(out.ok);
  // The error must name both the argument and the command, so that a caller can tell which call
  // was wrong.
  EXPECT_NE(out.text.find("userId"), std::string::npos) << out.text;
  EXPECT_NE(out.text.find("validate_auth_token"), std::string::npos) << out.text;
  Json missing = validate_args(g.url());
  missing.erase("token");
  EXPECT_FALSE(qv::test::run_command("validate_auth_token", missing).ok);
  // Both bad calls failed before anything was sent.
  EXPECT_EQ(g.count(), 0u);
}

// Sign-in takes two requests: the login answer supplies the user id and a session cookie, and the
// second request uses them to obtain the token. The test checks what each request carries, then
// signs in again to show that no cookie outlives a sign-in.
TEST(LoginWithAccount, SendsTheExactBodyCarriesTheCookieAndReturnsTheResult) {
  FakeGateway g;
  g.push("POST /api/user/login",
         Reply::ok(R"({"id":9,"require_2fa":false,"display_name":"Alice","quota":"100","role":1})")
             .header("Set-Cookie", "session=s3cr3t; Path=/; HttpOnly"));
  g.push("GET /api/user/token", Reply::ok(R"("tok-xyz")"));
  // Blanks, a quote, a backslash and a newline: the password must arrive exactly as typed, while
  // the account beside it is trimmed.
  const std::string password = " p\"w\\\n ";
  auto out = qv::test::run_command("login_with_account", login_args(g.url() + "/", "\t alice@example.com\u3000", password));
  ASSERT_TRUE(out.ok) << out.text;
  // The login answer has no username, so the trimmed account name fills it. Fields the answer
  // lacks are present as null, and the quota "100" becomes a number.
  EXPECT_TRUE(qv::test::json_is(out.text, R"({
    "token": "tok-xyz",
    "user": {
      "id": 9, "username": "alice@example.com", "display_name": "Alice", "email": null, "role": 1,
      "group": null, "quota": 100, "used_quota": null, "request_count": null, "aff_quota": null,
      "aff_history_quota": null, "aff_count": null
    }
  })"));

  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/user/login?turnstile=");
  // Compared as text, so key order and escaping count too: password comes before username, and its
  // outer blanks are kept.
  EXPECT_EQ(reqs[0].body, R"({"password":" p\"w\\\n ","username":"alice@example.com"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(reqs[0].header("Authorization"));
  EXPECT_FALSE(reqs[0].header("New-Api-User"));
  EXPECT_FALSE(reqs[0].header("Cookie"));
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/api/user/token");
  // The id comes from the login answer. There is no Authorization header yet, because this request
  // is the one that fetches the token; the cookie alone carries the session.
  EXPECT_EQ(reqs[1].header("New-Api-User"), "9");
  EXPECT_FALSE(reqs[1].header("Authorization"));
  // Just the name and value go back; Path and HttpOnly are instructions to the client.
  EXPECT_EQ(reqs[1].header("Cookie"), "session=s3cr3t");
  EXPECT_TRUE(reqs[1].body.empty());
  // The same client port means both requests travelled over one connection.
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port);

  // A second, separate sign-in starts with an empty cookie store.
  g.push("POST /api/user/login", Reply::ok(R"({"id":9,"username":"alice"})"));
  // An empty token string is accepted as a token; a null one is a failure, as the table in the
  // next test shows.
  g.push("GET /api/user/token", Reply::ok(R"("")"));
  auto second = qv::test::run_command("login_with_account", login_args(g.url()));
  ASSERT_TRUE(second.ok) << second.text;
  EXPECT_TRUE(second.text.starts_with(R"({"token":"","user":{"id":9,"username":"alice",)")) << second.text;
  reqs = g.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The request log keeps growing, so entries 2 and 3 are the second sign-in's login and token
  // calls.
  EXPECT_FALSE(reqs[2].header("Cookie"));
  EXPECT_FALSE(reqs[3].header("Cookie"));
}

TEST(LoginWithAccount, FailureTexts) {
  struct Case {
    Reply login;
    std::optional<Reply> token;  // nullopt: no token call may be made
    std::string error;
  };
  // Rows with a token reply fail in the second request, the others in the first. Two-step
  // verification is checked before the id, so an answer with require_2fa and no id gives the
  // two-step text. A missing or null id has its own text, but an id of the wrong type, "9" or 9.5,
  // makes the answer undecodable. A 403 fails even with a complete record in its body.
  const Case cases[] = {
      {Reply::ok(R"({"id":9})").header("X", "1"), Reply::ok("null"), "登录成功，但授权令牌生成失败。"},
      {Reply::ok(R"({"id":9})"), Reply::json(R"({"success":true})"), "登录成功，但授权令牌生成失败。"},
      {Reply::ok(R"({"id":9})"), Reply::json(R"({"success":false,"message":"未登录"})", 401), "未登录"},
      {Reply::ok(R"({"id":9})"), Reply::json(R"({"success":false})", 401), "请求失败：HTTP 401 Unauthorized"},
      {Reply::ok(R"({"id":9})"), Reply::json(R"({"success":false})"), "请求失败。"},
      {Reply::ok(R"({"id":9})"), Reply::ok("123"), kUndecodable + "200 OK"},
      {Reply::ok(R"({"id":9})"), Reply::json("<html/>", 502), kUndecodable + "502 Bad Gateway"},
      {Reply::json(R"({"success":false,"message":"用户名或密码错误"})"), std::nullopt, "用户名或密码错误"},
      {Reply::json(R"({"success":false})"), std::nullopt, "请求失败。"},
      {Reply::json(R"({"success":true})"), std::nullopt, "登录成功，但响应中缺少用户信息。"},
      {Reply::json(R"({"success":true,"data":null})"), std::nullopt, "登录成功，但响应中缺少用户信息。"},
      {Reply::ok(R"({"require_2fa":true})"), std::nullopt, "当前账号启用了两步验证，桌面端暂未支持 2FA 登录。"},
      {Reply::ok(R"({"id":9,"require_2fa":true})"), std::nullopt, "当前账号启用了两步验证，桌面端暂未支持 2FA 登录。"},
      {Reply::ok(R"({"username":"alice","require_2fa":false})"), std::nullopt, "登录成功，但响应中缺少用户 ID。"},
      {Reply::ok(R"({"id":null})"), std::nullopt, "登录成功，但响应中缺少用户 ID。"},
      {Reply::ok(R"({"id":"9"})"), std::nullopt, kUndecodable + "200 OK"},
      {Reply::ok(R"({"id":9.5})"), std::nullopt, kUndecodable + "200 OK"},
      {Reply::ok(R"({"id":9,"require_2fa":"no"})"), std::nullopt, kUndecodable + "200 OK"},
      {Reply::json(R"({"success":true,"data":{"id":9}})", 403), std::nullopt, "请求失败：HTTP 403 Forbidden"},
      {Reply::json("Service Unavailable", 503), std::nullopt, kUndecodable + "503 Service Unavailable"},
  };
  const std::string password = "hunter2-secret";
  FakeGateway g;
  for (const auto& c : cases) {
    // Clears the request log, so that the count below belongs to this case alone.
    g.reset();
    g.push("POST /api/user/login", c.login);
    if (c.token) g.push("GET /api/user/token", *c.token);
    auto out = qv::test::run_command("login_with_account", login_args(g.url(), "alice", password));
    EXPECT_FALSE(out.ok) << c.login.body;
    EXPECT_EQ(out.text, c.error) << c.login.body;
    // No failure text may repeat the password.
    EXPECT_EQ(out.text.find(password), std::string::npos);
    // Two requests when the token call was reached, otherwise one. This also shows that the 502
    // and 503 answers are not retried.
    EXPECT_EQ(g.count(), c.token ? 2u : 1u) << c.login.body;
  }
}

TEST(LoginWithAccount, RateLimitedLoginIsSentAgainUnchanged) {
  FakeGateway g;
  // No Retry-After header, so the client has to choose the wait itself; the gap measured below is
  // that wait.
  g.push("POST /api/user/login", Reply::json("", 429));
  g.push("POST /api/user/login", Reply::ok(R"({"id":1,"username":"bob"})"));
  g.push("GET /api/user/token", Reply::ok(R"("t")"));
  auto out = qv::test::run_command("login_with_account", login_args(g.url(), "bob", "pw"));
  ASSERT_TRUE(out.ok) << out.text;
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The repeat must carry the same body and target, or the second attempt would be a different
  // sign-in.
  EXPECT_EQ(reqs[0].body, reqs[1].body);
  EXPECT_EQ(reqs[0].target, reqs[1].target);
  const auto gap = std::chrono::duration<double, std::milli>(reqs[1].at - reqs[0].at).count();
  // The lower bound shows that the client really waited before repeating; the upper one limits the
  // wait plus the time of the exchange.
  EXPECT_GE(gap, 640);
  EXPECT_LE(gap, 1200);

  // Rate limited on the token call until the end.
  g.reset();
  g.push("POST /api/user/login", Reply::ok(R"({"id":1})"));
  g.always("GET /api/user/token", Reply::json("", 429).header("Retry-After", "+0"));
  auto limited = qv::test::run_command("login_with_account", login_args(g.url()));
  EXPECT_EQ(limited.text, kRateLimited);
  // One login and three attempts at the token: a rate limited token call is repeated by itself,
  // without signing in again.
  EXPECT_EQ(g.count(), 4u);
}

TEST(LoginWithAccount, ConnectionFailures) {
  auto refused = qv::test::run_command("login_with_account", login_args(qv::test::refused_url(), "alice", "pw-secret"));
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with(kConnPrefix)) << refused.text;
  EXPECT_EQ(refused.text.find("pw-secret"), std::string::npos);

  FakeGateway g;
  g.push("POST /api/user/login", Reply::ok(R"({"id":1})"));
  // The login succeeded, so the cut answer belongs to the token call. It is reported as
  // undecodable, just as for validate_auth_token, and not as a lost connection.
  g.push("GET /api/user/token", Reply::truncated(R"({"success":true,"data":"tok)", 200, 200));
  auto cut = qv::test::run_command("login_with_account", login_args(g.url()));
  EXPECT_EQ(cut.text, kUndecodable + "200 OK");
}

// The driver runs as a program of its own with the arguments as JSON text. Success gives exit code
// 0 and the answer, failure gives 1 and the bare error text, both on standard output.
TEST(CommandDriver, SameAnswersAsTheDispatcher) {
  FakeGateway g;
  g.always("/api/user/self", Reply::ok(kFullRecord));
  auto ok = qv::test::invoke("validate_auth_token", validate_args(g.url()).dump());
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  // The driver prints the answer's compact text and nothing else.
  EXPECT_EQ(ok.out, qv::json::dump_compact(qv::test::ordered(kFullRecordOut)));

  g.push("POST /api/user/login", Reply::ok(R"({"id":5,"require_2fa":true})"));
  auto twofa = qv::test::invoke("login_with_account", login_args(g.url()).dump());
  EXPECT_EQ(twofa.exit_code, 1);
  EXPECT_EQ(twofa.out, "当前账号启用了两步验证，桌面端暂未支持 2FA 登录。");

  g.push("POST /api/user/login", Reply::ok(R"({"id":5})").header("Set-Cookie", "sid=1"));
  g.push("GET /api/user/token", Reply::ok(R"("abc")"));
  auto login = qv::test::invoke("login_with_account", login_args(g.url(), " carol ").dump());
  EXPECT_EQ(login.exit_code, 0) << login.out;
  EXPECT_EQ(login.out, qv::json::dump_compact(qv::test::ordered(R"({
    "token": "abc",
    "user": {
      "id": 5, "username": "carol", "display_name": null, "email": null, "role": null,
      "group": null, "quota": null, "used_quota": null, "request_count": null, "aff_quota": null,
      "aff_history_quota": null, "aff_count": null
    }
  })")));
  // The last request is the token call; the cookie set by the login reached it inside the one
  // driver run.
  EXPECT_EQ(g.requests().back().header("Cookie"), "sid=1");

  auto refused = qv::test::invoke("validate_auth_token", validate_args(qv::test::refused_url()).dump());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.out.starts_with(kConnPrefix)) << refused.out;
}

TEST(CommandDriver, WithoutArgumentsListsTheDispatchersCommands) {
  // Without a command name the driver exits with 2, which sets wrong usage apart from a command
  // that failed with 1.
  auto listed = qv::test::run_process({QV_INVOKE_PATH});
  EXPECT_EQ(listed.exit_code, 2) << listed.err;
  std::string expected = "usage: quenvara-invoke NAME [JSON-ARGUMENTS]\ncommands:\n";
  // Built from the dispatcher's own table, so a newly added command is expected here without
  // editing the test, and the listing must keep the table's order.
  for (const auto& row : qv::app::dispatcher().rows()) expected += "  " + std::string(row.name) + "\n";
  EXPECT_EQ(listed.out, expected);
}
