#include <gtest/gtest.h>

#include "shell/navigation.hpp"

using namespace qv;
using shell::NavigationVerdict;

TEST(Navigation, LocalPagesAndChildAddresses) {
  EXPECT_TRUE(shell::is_local_url("quenvara://localhost/index.html#/balance-hud"));
  EXPECT_TRUE(shell::is_local_url("QUENVARA://localhost/"));
  EXPECT_FALSE(shell::is_local_url("quenvara://localhost.evil.com/"));
  EXPECT_FALSE(shell::is_local_url("quenvara://user@localhost/"));
  EXPECT_FALSE(shell::is_local_url("quenvara://localhost:8080/"));
  EXPECT_FALSE(shell::is_local_url("http://localhost/"));
  EXPECT_FALSE(shell::is_local_url("about:blank"));
  EXPECT_EQ(shell::local_url("index.html#/balance-hud"), "quenvara://localhost/index.html#/balance-hud");

  EXPECT_EQ(*shell::child_webview_url("/payment.html#eyJ1cmwiOiJ4In0="), "quenvara://localhost/payment.html#eyJ1cmwiOiJ4In0=");
  EXPECT_EQ(*shell::child_webview_url("https://pay.example.com/x"), "https://pay.example.com/x");
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "", "https://", "quenvara://elsewhere/x", "a b"}) {
    EXPECT_FALSE(shell::child_webview_url(bad)) << bad;
  }
}

// Malformed addresses are never ours: broken escapes, tabs or line breaks (which a lenient
// parser drops), an empty user or port number.
TEST(Navigation, MalformedAddressesAreNotLocal) {
  EXPECT_TRUE(shell::is_local_url("quenvara://localhost:/index.html"));
  EXPECT_TRUE(shell::is_local_url("quenvara://localhost/a%25b"));
  for (const char* bad : {"quenvara://localhost/a%zz", "quenvara://localhost/%", "quenvara://local\thost/",
                          "quenvara://localhost\n/", "quenvara://@localhost/", "quenvara://localhost:0/",
                          "quenvara://localhost:99999/", "quenvara:localhost/", "quenvara:///localhost/"}) {
    EXPECT_FALSE(shell::is_local_url(bad)) << bad;
  }
  for (const char* bad : {"https://pay.example/%zz", "http://", "https://pay.example:99999/"}) {
    EXPECT_FALSE(shell::child_webview_url(bad)) << bad;
  }
}

TEST(Navigation, Verdicts) {
  using V = NavigationVerdict;
  struct Case {
    const char* what;
    shell::NavigationFacts facts;
    V verdict;
  };
  auto link = [](const char* url, bool confined, bool new_window, unsigned button = 1) {
    shell::NavigationFacts f;
    f.url = url;
    f.confined = confined;
    f.new_window = new_window;
    f.link_click = true;
    f.mouse_button = button;
    return f;
  };
  auto with = [](shell::NavigationFacts f, auto change) {
    change(f);
    return f;
  };
  const Case cases[] = {
      {"_blank https link", link("https://quenvara.com/", true, true), V::OpenExternally},
      {"_blank mailto link in payment view", link("mailto:a@b.c", false, true), V::OpenExternally},
      {"_blank tel link", link("tel:123", true, true), V::OpenExternally},
      {"ctrl click", with(link("https://x.com/", false, false), [](auto& f) { f.ctrl = true; }), V::OpenExternally},
      {"shift click", with(link("http://x.com/", false, false), [](auto& f) { f.shift = true; }), V::OpenExternally},
      {"alt click on _blank", with(link("https://x.com/", false, true), [](auto& f) { f.alt = true; }), V::Cancel},
      {"middle click on _blank", link("https://x.com/", false, true, 2), V::Cancel},
      {"_blank ftp link", link("ftp://x.com/", false, true), V::Cancel},
      {"plain link in payment view", link("https://pay.example.com/", false, false), V::Allow},
      {"plain https link in main", link("https://quenvara.com/", true, false), V::OpenExternally},
      {"plain file link in main", link("file:///etc/passwd", true, false), V::Cancel},
      {"our own page in main", link("quenvara://localhost/index.html#/x", true, false), V::Allow},
      {"script navigation of main away", {.url = "https://evil.example/", .confined = true}, V::Cancel},
      {"dropped file on main", {.url = "file:///home/u/a.pdf", .confined = true}, V::Cancel},
      {"window.open", {.url = "https://x.com/", .new_window = true}, V::Cancel},
      {"form post in payment view", {.url = "https://pay.example.com/submit"}, V::Allow},
      {"remote page taking the view to our pages", {.url = "quenvara://localhost/index.html", .on_remote_page = true}, V::Cancel},
      {"our page opening the payment page", {.url = "quenvara://localhost/payment.html#x"}, V::Allow},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::navigation_verdict(c.facts), c.verdict) << c.what;
}

// Where a child view (the payment view) may go, by the page it shows: only where a payment goes.
// Frames of a provider's page keep about:, data: and blob: (the web view does not say which
// frame navigates); as the view's own page those are stopped when their response arrives.
TEST(Navigation, ChildViewTargets) {
  using V = NavigationVerdict;
  struct Case {
    const char* url;
    V from_remote_page;
    V from_our_page;
    bool as_page;  // child_page_allowed
  };
  const Case cases[] = {
      {"https://pay.example.com/cashier?id=1", V::Allow, V::Allow, true},
      {"http://127.0.0.1:4000/redir", V::Allow, V::Allow, true},
      {"HTTPS://PAY.EXAMPLE.COM/", V::Allow, V::Allow, true},
      {"weixin://wxpay/bizpayurl?pr=1", V::Allow, V::Allow, false},
      {"alipay://platformapi/startapp?x=1", V::Allow, V::Allow, false},
      {"about:blank", V::Allow, V::Allow, false},
      {"about:srcdoc", V::Allow, V::Allow, false},
      {"data:text/html,<p>x</p>", V::Allow, V::Allow, false},
      {"blob:https://pay.example.com/0f1e", V::Allow, V::Allow, false},
      {"quenvara://localhost/index.html", V::Cancel, V::Allow, true},
      {"quenvara://localhost/payment.html#e30=", V::Cancel, V::Allow, true},
      {"quenvara://elsewhere/index.html", V::Cancel, V::Cancel, false},
      {"file:///etc/passwd", V::Cancel, V::Cancel, false},
      {"FILE:///etc/passwd", V::Cancel, V::Cancel, false},
      {"javascript:alert(1)", V::Cancel, V::Cancel, false},
      {"ftp://files.example.com/a", V::Cancel, V::Cancel, false},
      {"mailto:pay@example.com", V::Cancel, V::Cancel, false},
      {"intent://pay#Intent;scheme=weixin;end", V::Cancel, V::Cancel, false},
      {"weixin-evil://x", V::Cancel, V::Cancel, false},
      {"resource:///org/webkit/x", V::Cancel, V::Cancel, false},
      {"webkit-pdfjs-viewer://pdfjs/web/viewer.html", V::Cancel, V::Cancel, false},
      {"/relative/path", V::Cancel, V::Cancel, false},
      {"", V::Cancel, V::Cancel, false},
  };
  for (const auto& c : cases) {
    for (bool remote : {true, false}) {
      shell::NavigationFacts f;
      f.url = c.url;
      f.on_remote_page = remote;
      EXPECT_EQ(shell::navigation_verdict(f), remote ? c.from_remote_page : c.from_our_page)
          << c.url << (remote ? " from a remote page" : " from our page");
      f.link_click = true;
      f.mouse_button = 1;
      EXPECT_EQ(shell::navigation_verdict(f), remote ? c.from_remote_page : c.from_our_page)
          << c.url << " by a plain link click";
    }
    EXPECT_EQ(shell::child_page_allowed(c.url), c.as_page) << c.url;
  }
}
