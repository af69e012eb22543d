// The shared request pipeline against the fake gateway: headers, retry on 429 with its waits,
// send and body failures, and the envelope texts.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_gateway.hpp"
#include "gateway/client.hpp"

namespace gw = qv::gateway;
using qv::test::FakeGateway;
using qv::test::Reply;
using qv::test::run_await;
using namespace std::chrono_literals;

namespace {

// Only the fixed start of the text is held here. The detail between the full-width parentheses
// comes from the failed transfer, so tests compare the start and sometimes the closing
// parenthesis, not the whole text.
const std::string kConnPrefix = "无法连接 Quenvara 服务，请检查服务地址、代理和网络连接。（";

// Runs the raw pipeline to its end on a client built for this one call, so two calls never share a
// connection. An HTTP error status still gives an ok result; the caller looks at status and body
// itself.
qv::Result<gw::HttpResponse> send(gw::HttpRequest req) {
  auto client = gw::build_http_client();
  EXPECT_TRUE(client.ok());
  return run_await(gw::send_with_retry(*client, std::move(req)));
}

// Like send, but the answer is also decoded as an envelope, so the error is the text a user would
// see.
qv::Result<gw::ApiEnvelope> send_api(gw::HttpRequest req) {
  auto client = gw::build_http_client();
  EXPECT_TRUE(client.ok());
  return run_await(gw::send_api_request(*client, std::move(req)));
}

// The base address carries a leading space, two extra slashes and a trailing space, so each test
// that goes through this helper also depends on api_url cleaning the configured address.
gw::HttpRequest get(const FakeGateway& g, const std::string& path) {
  gw::HttpRequest r;
  r.url = gw::api_url(" " + g.url() + "// ", path);
  return r;
}

// Measured between arrivals at the gateway, so the figure holds the wait plus the first answer's
// way back and the second request's way in. Upper bounds in the tests need slack for that; lower
// bounds do not.
double gap_ms(const qv::test::Received& a, const qv::test::Received& b) {
  return std::chrono::duration<double, std::milli>(b.at - a.at).count();
}

}  // namespace

TEST(GatewayPipeline, SessionHeadersUserAgentAndUrl) {
  FakeGateway g;
  g.push(Reply::ok("1"));
  // The address ends in an ideographic space (U+3000), so trimming has to cover more than ASCII
  // blanks. The space inside the token must survive, and the negative user id has to reach its
  // header as plain decimal text.
  gw::ApiSession s{"  " + g.url() + "///\u3000", "tok en\t", -42};
  auto env = send_api(gw::session_request(gw::Method::Get, s, "/api/user/self?p=1"));
  ASSERT_TRUE(env.ok()) << env.error();
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/api/user/self?p=1");
  // Counted as well as compared: a header sent twice would not show in a comparison of one value.
  EXPECT_EQ(reqs[0].header_count("Authorization"), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok en");  // the server trims the trailing tab
  EXPECT_EQ(reqs[0].header("New-Api-User"), "-42");
  EXPECT_EQ(reqs[0].header("User-Agent"), "QuenvaraMonitor/0.1.0");
  EXPECT_FALSE(reqs[0].header("Cookie"));
  EXPECT_TRUE(reqs[0].body.empty());
}

TEST(GatewayPipeline, PostBodyAndConnectionReuse) {
  FakeGateway g;
  g.push(Reply::ok("null"));
  g.push(Reply::ok("null"));
  // One client serves both requests here. The send_api helper would build a new client for each
  // and hide whether the connection is reused.
  auto client = gw::build_http_client();
  ASSERT_TRUE(client.ok());
  gw::HttpRequest post = get(g, "/api/x");
  post.method = gw::Method::Post;
  // In a raw string the escape stays six plain characters. The comparison with the received body
  // therefore shows that the text goes out byte for byte and is not parsed and written again.
  gw::set_json_body(post, R"({"a":"\u00e9 x"})");
  ASSERT_TRUE(run_await(gw::send_api_request(*client, post)).ok());
  gw::HttpRequest del = get(g, "/api/token/5");
  del.method = gw::Method::Delete;
  ASSERT_TRUE(run_await(gw::send_api_request(*client, del)).ok());
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"a":"\u00e9 x"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // With an Expect header the client would hold the body back for an interim 100 answer, which
  // costs a delay against servers that never send one.
  EXPECT_FALSE(reqs[0].header("Expect"));
  EXPECT_EQ(reqs[1].method, "DELETE");
  // The client's port identifies the TCP connection: a second connection open beside the first
  // would have to come from another port.
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port) << "one command's requests share a connection";
}

TEST(GatewayPipeline, RetryAfterWaits) {
  // Each row: Retry-After of the first 429 (or none), expected wait range in ms.
  struct Case {
    // With nullopt the header is left out of the 429 altogether, which is not the same as sending
    // it empty.
    std::optional<std::string> retry_after;
    double min_ms, max_ms;
  };
  // The ranges tell the readings apart. Read as a fraction, "1.5" would wait 1500 ms and break the
  // 1200 ms maximum; read as a date, the 2015 value lies in the past, would wait nothing and break
  // the 600 ms minimum. "0" really means at once and does not fall back to the step.
  const Case cases[] = {
      {"0", 0, 400},
      {"+1", 950, 1600},
      {"1.5", 600, 1200},                            // a fraction is not the grammar: 650 ms step
      {"Wed, 21 Oct 2015 07:28:00 GMT", 600, 1200},  // dates fall back too
      {std::nullopt, 600, 1200},
  };
  for (const auto& c : cases) {
    FakeGateway g;
    Reply limited = Reply::json("slow down", 429);
    if (c.retry_after) limited.header("Retry-After", *c.retry_after);
    g.push(limited);
    g.push(Reply::ok("true"));
    auto r = send(get(g, "/api/user/self"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    auto reqs = g.requests();
    // Exactly two: the limited attempt and its repeat. It is an ASSERT because the next line
    // indexes both.
    ASSERT_EQ(reqs.size(), 2u);
    const double gap = gap_ms(reqs[0], reqs[1]);
    EXPECT_GE(gap, c.min_ms) << c.retry_after.value_or("(none)");
    EXPECT_LE(gap, c.max_ms) << c.retry_after.value_or("(none)");
  }
}

TEST(GatewayPipeline, GivesUpAfterThreeAttemptsWithGrowingWaits) {
  FakeGateway g;
  // A standing reply, since every attempt has to meet the 429. Its body has no success field, so
  // the text expected below also shows that the rate-limit message goes before the one for an
  // undecodable answer.
  g.always("/api/user/self", Reply::json("{}", 429));
  auto env = send_api(get(g, "/api/user/self"));
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error(), "请求过于频繁，已自动重试但仍被限流，请稍后再试。");
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The first wait is 650 ms and the second about twice that, with 10 ms allowed below each. The
  // two ranges do not overlap (1100 against 1290), so a constant wait cannot pass.
  EXPECT_GE(gap_ms(reqs[0], reqs[1]), 640);
  EXPECT_LE(gap_ms(reqs[0], reqs[1]), 1100);
  EXPECT_GE(gap_ms(reqs[1], reqs[2]), 1290);
  EXPECT_LE(gap_ms(reqs[1], reqs[2]), 1800);
}

TEST(GatewayPipeline, OtherStatusesAreNotRetried) {
  FakeGateway g;
  // The status is an error but the envelope is readable, so its own message is the error text,
  // with nothing about HTTP 503 added.
  g.push(Reply::json(R"({"success":false,"message":"boom"})", 503));
  auto env = send_api(get(g, "/x"));
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error(), "boom");
  EXPECT_EQ(g.count(), 1u);
}

TEST(GatewayPipeline, RefusedConnectionFailsAtOnce) {
  gw::HttpRequest r;
  r.url = qv::test::refused_url() + "/api/user/self";
  const auto start = std::chrono::steady_clock::now();
  auto res = send(r);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(res.error().starts_with(kConnPrefix)) << res.error();
  EXPECT_TRUE(res.error().ends_with("）")) << res.error();
  // 500 ms lies below the first retry wait of 650 ms, so a refused connection that went through
  // the retry loop even once would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(GatewayPipeline, UnusableRequestsNeverGoOut) {
  FakeGateway g;
  g.always("/x", Reply::ok("1"));
  // Control characters in a header value, a scheme other than http(s), no scheme at all.
  const std::vector<std::string> tokens = {"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "a\x01", "a\x7f"};
  // The token with a NUL is built with an explicit length, because a plain literal would end at
  // the NUL and test only "a".
  for (const std::string& token : tokens) {
    gw::HttpRequest r = gw::session_request(gw::Method::Get, {g.url(), token, 1}, "/x");
    auto res = send(r);
    ASSERT_FALSE(res.ok());
    EXPECT_TRUE(res.error().starts_with(kConnPrefix)) << res.error();
    // The error text is meant for display, so it must not repeat the secret that was refused.
    EXPECT_EQ(res.error().find(token), std::string::npos);
  }
  // The bad addresses point at the live gateway's own host and port. Otherwise they could fail
  // merely because nobody listens there, and the zero count below would prove nothing.
  std::string host_port = g.url().substr(std::string("http://").size());
  const std::vector<std::string> urls = {"ftp://" + host_port + "/x", host_port + "/x", "file:///etc/passwd",
                                         "gopher://" + host_port};
  for (const std::string& url : urls) {
    gw::HttpRequest r;
    r.url = url;
    auto res = send(r);
    ASSERT_FALSE(res.ok()) << url;
    EXPECT_TRUE(res.error().starts_with(kConnPrefix)) << res.error();
  }
  // Covers both loops at once. The gateway would have answered /x with success, so a request that
  // slipped through would show here as well as in the result.
  EXPECT_EQ(g.count(), 0u);
  // A tab is a legal header character.
  auto ok = send(gw::session_request(gw::Method::Get, {g.url(), "a\tb", 1}, "/x"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(g.requests().at(0).header("Authorization"), "Bearer a\tb");
}

TEST(GatewayPipeline, TruncatedBodyIsABodyFailureNotASendFailure) {
  FakeGateway g;
  g.push(Reply::truncated(R"({"success":true,"da)", 500, 502));
  auto res = send(get(g, "/x"));
  // The outer result is ok because status line and headers arrived. The body holds a result of its
  // own, so a caller must check both before reading text.
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 502);
  EXPECT_FALSE(res->body.ok());

  // The bytes that do arrive form a complete, valid envelope, but the transfer ended short of the
  // announced length. Decoding must go by the failed body and not by the fact that the fragment
  // parses.
  g.push(Reply::truncated(R"({"success":true})", 100, 200));
  auto env = send_api(get(g, "/x"));
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error(), "Quenvara 返回了无法解析的响应：HTTP 200 OK");
}

TEST(GatewayPipeline, EnvelopeTexts) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // nullopt: decodes
  };
  // Status code and reason phrase are appended in each row; 599 has no registered phrase, hence
  // the placeholder.
  const std::string undecodable = "Quenvara 返回了无法解析的响应：HTTP ";
  // A missing or null message falls back to the status line, but an empty one counts as a message
  // and gives an empty error. Repeated keys at the top level are refused even when the key is
  // unknown, while repeats inside data pass. The 201 row decodes although success is false: with a
  // 2xx status, that judgement is left to accepted_answer.
  const Case cases[] = {
      {500, "<html>oops</html>", undecodable + "500 Internal Server Error"},
      {502, "", undecodable + "502 Bad Gateway"},
      {599, "x", undecodable + "599 <unknown status code>"},
      {500, R"({"success":false,"message":"db down"})", "db down"},
      {403, R"({"success":false})", "请求失败：HTTP 403 Forbidden"},
      {599, R"({"success":false,"message":null})", "请求失败：HTTP 599 <unknown status code>"},
      {401, R"({"success":false,"message":""})", ""},
      {200, R"({"message":"no success"})", undecodable + "200 OK"},
      {200, R"({"success":1})", undecodable + "200 OK"},
      {200, R"({"success":"true"})", undecodable + "200 OK"},
      {200, R"({"success":null})", undecodable + "200 OK"},
      {200, R"({"success":true,"message":5})", undecodable + "200 OK"},
      {200, R"({"success":true,"success":true})", undecodable + "200 OK"},
      {200, R"({"success":true,"extra":1,"extra":2})", undecodable + "200 OK"},
      {200, R"({"success":true} x)", undecodable + "200 OK"},
      {200, "\xEF\xBB\xBF{\"success\":true}", undecodable + "200 OK"},
      {200, R"([true])", undecodable + "200 OK"},
      {201, R"( {"success":false,"message":null,"data":null,"other":{"deep":[1]}} )", std::nullopt},
      {200, R"({"success":true,"data":{"a":1,"a":2}})", std::nullopt},  // free-form data keeps both
  };
  FakeGateway g;
  for (const auto& c : cases) {
    // Each round queues one reply and uses it up, so one gateway can serve all rows without a
    // leftover reaching the next.
    g.push(Reply::json(c.body, c.status));
    auto env = send_api(get(g, "/x"));
    if (c.error) {
      ASSERT_FALSE(env.ok()) << c.body;
      EXPECT_EQ(env.error(), *c.error) << c.body;
    } else {
      EXPECT_TRUE(env.ok()) << c.body << " -> " << env.error();
    }
  }
}

TEST(GatewayPipeline, SuccessRule) {
  FakeGateway g;
  auto accepted = [&](const std::string& body) {
    g.push(Reply::json(body));
    auto answer = send(get(g, "/x"));
    EXPECT_TRUE(answer.ok()) << answer.error();
    auto env = gw::accepted_answer(*answer);
    // Acceptance needs a marker of its own, since an empty string is a possible error text, as the
    // second case shows.
    return env ? std::string("=") : env.error();
  };
  // On a 200 answer the fallback names no status, unlike the 403 row in EnvelopeTexts.
  EXPECT_EQ(accepted(R"({"success":false})"), "请求失败。");
  EXPECT_EQ(accepted(R"({"success":false,"message":""})"), "");
  EXPECT_EQ(accepted(R"({"success":false,"message":"wrong password"})"), "wrong password");
  EXPECT_EQ(accepted(R"({"success":true})"), "=");
}

TEST(GatewayPipeline, RedirectsAreFollowedWithoutCarryingTheTokenElsewhere) {
  FakeGateway a, b;
  // Two hops: a relative Location that stays on the first gateway, then an absolute one that
  // leaves it. The token has to survive the first and be dropped at the second.
  a.push(Reply::json("", 302).header("Location", "/api/moved"));
  a.push("/api/moved", Reply::json("", 307).header("Location", b.url() + "/api/elsewhere"));
  b.push(Reply::ok("1"));
  auto env = send_api(gw::session_request(gw::Method::Get, {a.url(), "tok", 3}, "/api/start"));
  ASSERT_TRUE(env.ok()) << env.error();
  auto ra = a.requests();
  ASSERT_EQ(ra.size(), 2u);
  EXPECT_EQ(ra[1].target, "/api/moved");
  EXPECT_EQ(ra[1].header("Authorization"), "Bearer tok");  // same host and port
  auto rb = b.requests();
  ASSERT_EQ(rb.size(), 1u);
  EXPECT_EQ(rb[0].target, "/api/elsewhere");
  EXPECT_FALSE(rb[0].header("Authorization")) << "the token stays with the gateway it was meant for";

  // A redirect whose target refuses the connection is a send failure, not an unreadable body.
  a.push(Reply::json("", 302).header("Location", qv::test::refused_url() + "/x"));
  auto lost = send_api(get(a, "/api/start"));
  ASSERT_FALSE(lost.ok());
  EXPECT_TRUE(lost.error().starts_with(kConnPrefix)) << lost.error();
  // Not followed to another scheme.
  a.push(Reply::json("", 302).header("Location", "ftp://127.0.0.1/x"));
  auto ftp = send_api(get(a, "/api/start"));
  ASSERT_FALSE(ftp.ok());
  EXPECT_TRUE(ftp.error().starts_with(kConnPrefix)) << ftp.error();
}

TEST(GatewayPipeline, ClientsAreSeparateAndOnlyTheSignInClientKeepsCookies) {
  FakeGateway g;  // outlives the clients, so their open connections close first
  auto plain = gw::build_http_client();
  auto login = gw::build_login_client();
  ASSERT_TRUE(plain.ok() && login.ok());

  // Pointers, so that both rounds use the clients themselves and the cookie state stays with its
  // owner. The plain client goes first, which makes its requests 0 and 1 and the sign-in client's
  // 2 and 3; the indexes below rely on this order.
  for (auto* client : {&*plain, &*login}) {
    g.push(Reply::ok("1").header("Set-Cookie", "sid=abc; Path=/"));
    g.push(Reply::ok("1"));
    ASSERT_TRUE(run_await(gw::send_api_request(*client, get(g, "/a"))).ok());
    ASSERT_TRUE(run_await(gw::send_api_request(*client, get(g, "/b"))).ok());
  }
  EXPECT_FALSE(g.requests().at(1).header("Cookie")) << "the command client has no cookie store";
  auto kept = g.requests().at(3).header("Cookie");
  ASSERT_TRUE(kept) << "the sign-in client sends back what it was given";
  // Only the name and value travel back; the Path attribute merely decides which requests get the
  // cookie.
  EXPECT_EQ(*kept, "sid=abc");
}
