// One sign-in with a retried login and its token call, in a program linked with LeakSanitizer:
// libcurl state that the sign-in client hands over and then loses shows up only as a leak at
// exit, which fails this program.
#include <gtest/gtest.h>

#include "fake_gateway.hpp"
#include "gateway/account.hpp"

namespace gw = qv::gateway;
using qv::test::FakeGateway;
using qv::test::Reply;
using qv::test::run_await;

TEST(SignInLeaks, ASignInLeavesNothingBehindAndCarriesItsCookie) {
  FakeGateway g;
  g.push("POST /api/user/login", Reply::json(R"({"success":false})", 429).header("Retry-After", "0"));
  g.push("POST /api/user/login", Reply::ok(R"({"id":3})").header("Set-Cookie", "sid=one; Path=/"));
  g.push("GET /api/user/token", Reply::ok(R"("tok")"));
  auto signed_in = run_await(gw::login_with_account(g.url(), "u", "p"));
  ASSERT_TRUE(signed_in.ok()) << signed_in.error();
  EXPECT_EQ(signed_in->token, "tok");
  auto reqs = g.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].header("Cookie"), "sid=one");
}
