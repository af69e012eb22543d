/*
 * Checks that an address passes the opener's scope before it is opened. The first test asks
 * check_opener_scope directly, and the second goes through the bridge and looks at what the fake
 * app recorded.
 */
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "shell/navigation.hpp"
#include "shell/plugins.hpp"

using namespace qv;
using test::local;
using test::text_of;
using Fixture = test::BridgeFixture;

TEST(Opener, ScopeAllowsMailTelephoneAndWebAddressesOnly) {
  Fixture f;
  const auto& scope = f.bridge.acl().scope("opener");
  struct Case {
    const char* url;
    bool allowed;
  };
  // An allowed scheme is not enough: https without a host and a host with a space in it are
  // refused.
  const Case cases[] = {
      {"https://quenvara.com/", true},
      {"http://127.0.0.1:8080/x?y=1", true},
      {"HTTPS://quenvara.com", true},
      {"mailto:support@quenvara.com", true},
      {"tel:+8610123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"quenvara://localhost/index.html", false},
      {"ftp://example.com/", false},
      {"https:", false},
      {"https://exa mple.com/", false},
      {"/relative", false},
      {"", false},
      {"smb://host/share", false},
  };
  for (const auto& c : cases) {
    auto r = shell::check_opener_scope(c.url, scope);
    EXPECT_EQ(r.ok(), c.allowed) << c.url;
    if (!r) {
      // The message repeats the address as given, so for the empty one it ends in a space.
      EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
}

TEST(Opener, OpenUrlOperationChecksTheScopeBeforeOpening) {
  Fixture f;
  for (auto& [name, op] : shell::plugins::opener(true).operations) f.bridge.add_operation(name, op);
  auto refused = f.call("plugin:opener|open_url", {{"url", "file:///home/user/.ssh/id_rsa"}}, local("main", "main"));
  EXPECT_EQ(text_of(refused), "Not allowed to open url file:///home/user/.ssh/id_rsa");
  // The error text alone would not show that nothing was opened first.
  EXPECT_TRUE(f.app.opened.empty());
  EXPECT_TRUE(f.call("plugin:opener|open_url", {{"url", "https://quenvara.com/docs"}}, local("main", "main")).ok);
  ASSERT_EQ(f.app.opened.size(), 1u);
  EXPECT_EQ(f.app.opened[0], "https://quenvara.com/docs");
  // The scope accepts mailto, so the next error comes from the opening itself and must reach the
  // page unchanged.
  f.app.open_result = err("no default browser");
  EXPECT_EQ(text_of(f.call("plugin:opener|open_url", {{"url", "mailto:a@b.c"}}, local("main", "main"))),
            "no default browser");
}
