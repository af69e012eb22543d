/*
 * Tests URL handling from whole addresses down to single escapes. The parser tests compare the
 * separate parts as well as the rebuilt text, so a part and the normalised spelling cannot drift
 * apart unnoticed. The other tests cover scheme detection and percent-encoding, where decoding is
 * lenient and a separate check is strict.
 */
#include <gtest/gtest.h>

#include "support/url.hpp"

using namespace qv::url;

TEST(UrlParser, HostPathAndText) {
  struct Case {
    const char* in;
    std::optional<std::string> host;
    std::string path;
    std::string text;
  };
  // For http and https the host is lowered, a default port is dropped, backslashes count as
  // slashes and an empty path becomes "/". Other schemes keep the host's case, as in Host.Example.
  // The host begins after the "@", so evil.example is only user information there. Dot segments
  // are resolved even when escaped: /a/%2E%2e/topup becomes /topup.
  const Case cases[] = {
      {"https://Quenvara.COM/wallet?trade=1#top", "quenvara.com", "/wallet", "https://quenvara.com/wallet?trade=1#top"},
      {"HTTPS://quenvara.com", "quenvara.com", "/", "https://quenvara.com/"},
      {"http://quenvara.com:8080/login", "quenvara.com", "/login", "http://quenvara.com:8080/login"},
      {"https://quenvara.com:443/x", "quenvara.com", "/x", "https://quenvara.com/x"},
      {"https://user:pw@pay.example/a", "pay.example", "/a", "https://user:pw@pay.example/a"},
      {"https://evil.example@quenvara.com/", "quenvara.com", "/", "https://evil.example@quenvara.com/"},
      {"https://quenvara.com/a/../wallet", "quenvara.com", "/wallet", "https://quenvara.com/wallet"},
      {"https://quenvara.com/a/%2E%2e/topup", "quenvara.com", "/topup", "https://quenvara.com/topup"},
      {"https:\\\\quenvara.com\\login", "quenvara.com", "/login", "https://quenvara.com/login"},
      {"https://quenvara.com/wallet/.", "quenvara.com", "/wallet/", "https://quenvara.com/wallet/"},
      {"https://quenvara.com/a b", "quenvara.com", "/a%20b", "https://quenvara.com/a%20b"},
      {"  https://quenvara.com/wal\tlet\n ", "quenvara.com", "/wallet", "https://quenvara.com/wallet"},
      {"https://[::1]:9/x", "[::1]", "/x", "https://[::1]:9/x"},
      {"https:///wallet", "wallet", "/", "https://wallet/"},  // extra slashes before the host are skipped
      {"about:blank", std::nullopt, "blank", "about:blank"},
      {"weixin://wxpay/bizpayurl?pr=1", "wxpay", "/bizpayurl", "weixin://wxpay/bizpayurl?pr=1"},
      {"Foo://Host.Example/P", "Host.Example", "/P", "foo://Host.Example/P"},
      {"file:///payment.html", "", "/payment.html", "file:///payment.html"},
      // A hostless path that starts with "//" keeps a "/." so that it never reads back as a host.
      {"web+x:/a/..//pay.example/topup", std::nullopt, "//pay.example/topup", "web+x:/.//pay.example/topup"},
      {"web+x:/.//pay.example/topup", std::nullopt, "//pay.example/topup", "web+x:/.//pay.example/topup"},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.in);
    ASSERT_TRUE(u.has_value()) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->text, c.text) << c.in;
  }
}

TEST(UrlParser, RefusesWhatIsNotAnAbsoluteUrl) {
  for (const char* in : {"", "/wallet", "quenvara.com/wallet", "1http://x/", "https://", "https:///",
                         "https://quenvara.com:99999/", "https://quenvara.com:8a/", "https://que nvara.com/",
                         "https://[::1/", "weixin://a b/", "h:// :", "alipay://x<y/", "web+x://a^b/"}) {
    EXPECT_FALSE(parse_url(in).has_value()) << in;
  }
}

TEST(UrlParser, AuthorityParts) {
  auto u = parse_url("quenvara://user@localhost:8080/x");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->userinfo, "user");
  EXPECT_EQ(u->port, 8080);
  u = parse_url("https://quenvara.com:443/");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->userinfo, std::nullopt);
  EXPECT_EQ(u->port, std::nullopt);  // the scheme's default
  // These schemes have no "//" after the colon, so the "@" in the mail address does not produce a
  // host.
  for (const char* in : {"mailto:help@quenvara.com", "tel:+86-10-1234"}) {
    u = parse_url(in);
    ASSERT_TRUE(u.has_value()) << in;
    EXPECT_EQ(u->host, std::nullopt) << in;
    EXPECT_EQ(u->text, in);
  }
}

// An empty result means no scheme. A name must start with a letter and may go on with letters,
// digits, "+", "-" or ".", so "1a:x" and "a b:x" have none.
TEST(Url, SchemeOf) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTPS://x", "https"}, {"mailto:a@b", "mailto"}, {"web+x.y-z:1", "web+x.y-z"},
      {"/index.html", ""},    {":x", ""},              {"1a:x", ""},
      {"a b:x", ""},          {"index.html", ""},
  };
  for (const auto& [in, scheme] : cases) EXPECT_EQ(scheme_of(in), scheme) << in;
}

TEST(Url, PercentEncoding) {
  EXPECT_EQ(percent_encode("aZ09-._~"), "aZ09-._~");
  EXPECT_EQ(percent_encode("a/b?c#d%e f"), "a%2Fb%3Fc%23d%25e%20f");
  // Encoding works on UTF-8 bytes, so one three-byte character becomes three escapes with
  // upper-case digits.
  EXPECT_EQ(percent_encode("\xE5\xB2\x9A"), "%E5%B2%9A");
  // Decoding takes hex digits of either case and copies an incomplete or invalid escape unchanged
  // instead of failing.
  EXPECT_EQ(percent_decode("%E5%b2%9A/%2"), "\xE5\xB2\x9A/%2");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode(percent_encode("x y/%")), "x y/%");
  EXPECT_TRUE(valid_escapes("a%20b%2f"));
  // In "%%41" the first sign is followed by "%4", which is no hex pair, although a valid escape
  // comes right after it.
  for (const char* in : {"%", "a%2", "%zz", "%%41"}) EXPECT_FALSE(valid_escapes(in)) << in;
}
