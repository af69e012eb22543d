/*
 * Pins down where the shell's web views may go. is_local_url and child_webview_url judge an
 * address by itself, while navigation_verdict weighs it together with the facts of the navigation:
 * the view, the click, the page on show, a response. What the rules allow is then put to the
 * plugins' hooks, which can still refuse it. child_page_allowed is the narrower question of what a
 * child view may show as its own page. Table rows set the facts that matter to them and leave the
 * others at their defaults.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/navigation.hpp"
#include "shell_fakes.hpp"

using namespace qv;
using shell::NavigationVerdict;

TEST(Navigation, LocalPagesAndChildAddresses) {
  // Local means our scheme, in upper or lower case, with the host localhost and no user or port
  // number. The host is compared whole: localhost.evil.com begins with the right text and is still
  // refused.
  EXPECT_TRUE(shell::is_local_url("quenvara://localhost/index.html#/balance-hud"));
  EXPECT_TRUE(shell::is_local_url("QUENVARA://localhost/"));
  EXPECT_FALSE(shell::is_local_url("quenvara://localhost.evil.com/"));
  EXPECT_FALSE(shell::is_local_url("quenvara://user@localhost/"));
  EXPECT_FALSE(shell::is_local_url("quenvara://localhost:8080/"));
  EXPECT_FALSE(shell::is_local_url("http://localhost/"));
  EXPECT_FALSE(shell::is_local_url("about:blank"));
  EXPECT_EQ(shell::local_url("index.html#/balance-hud"), "quenvara://localhost/index.html#/balance-hud");

  // An address that starts with a slash is put on our own origin with its fragment kept, while a
  // web address comes back unchanged.
  EXPECT_EQ(*shell::child_webview_url("/payment.html#eyJ1cmwiOiJ4In0="), "quenvara://localhost/payment.html#eyJ1cmwiOiJ4In0=");
  EXPECT_EQ(*shell::child_webview_url("https://pay.example.com/x"), "https://pay.example.com/x");
  // These give no address at all: schemes that are neither ours nor web ones, https without a
  // host, our scheme with another host, and plain text.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "", "https://", "quenvara://elsewhere/x", "a b"}) {
    EXPECT_FALSE(shell::child_webview_url(bad)) << bad;
  }
}

// Malformed addresses are never ours: broken escapes, tabs or line breaks (which a lenient
// parser drops), an empty user or port number.
TEST(Navigation, MalformedAddressesAreNotLocal) {
  // A colon with no port after it and a complete escape (%25 stands for a percent sign) are well
  // formed, so both addresses remain local.
  EXPECT_TRUE(shell::is_local_url("quenvara://localhost:/index.html"));
  EXPECT_TRUE(shell::is_local_url("quenvara://localhost/a%25b"));
  // Some rows would turn into localhost if repaired: drop the tab from the third and the host
  // reads localhost. The port 99999 is above the limit of 65535. In the last two, localhost is not
  // the host: one has no slashes before it, and in the other the host is empty and localhost
  // belongs to the path.
  for (const char* bad : {"quenvara://localhost/a%zz", "quenvara://localhost/%", "quenvara://local\thost/",
                          "quenvara://localhost\n/", "quenvara://@localhost/", "quenvara://localhost:0/",
                          "quenvara://localhost:99999/", "quenvara:localhost/", "quenvara:///localhost/"}) {
    EXPECT_FALSE(shell::is_local_url(bad)) << bad;
  }
  // Web addresses for child views are parsed as strictly, so a bad escape, a missing host or a
  // port out of range gives no address.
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
  // Describes a click on a link. Button 1 is the plain click, and the middle click row passes 2.
  auto link = [](const char* url, bool confined, bool new_window, unsigned button = 1) {
    shell::NavigationFacts f;
    f.url = url;
    // A confined view stays on our pages: a web link there is opened outside, where an unconfined
    // view follows it.
    f.confined = confined;
    f.new_window = new_window;
    f.link_click = true;
    f.mouse_button = button;
    return f;
  };
  // The facts are taken by value, so a row changes its own copy and the result can be passed on to
  // another change.
  auto with = [](shell::NavigationFacts f, auto change) {
    change(f);
    return f;
  };
  // A click with a new target, Ctrl or Shift goes to the opener if the scheme suits it, so ftp is
  // cancelled. Alt or the middle button cancels even a https link. The click itself matters: https
  // from a plain click in main opens outside, but the same kind of address without a click, from a
  // script or window.open, is cancelled.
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
  // The two verdict columns differ just for our own pages: these carry the bridge, so a remote
  // page must not lead the view back to them. Payment app schemes may be navigated to but are
  // never the view's page. The scheme is compared whole and without regard to case, so weixin-evil
  // fails, and naming weixin inside an intent address does not help.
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
      // The same facts again as a plain click. Outside a confined view the click must not change
      // the verdict.
      f.link_click = true;
      f.mouse_button = 1;
      EXPECT_EQ(shell::navigation_verdict(f), remote ? c.from_remote_page : c.from_our_page)
          << c.url << " by a plain link click";
    }
    // This check takes the address alone, so it stands outside the loop over the page on show.
    EXPECT_EQ(shell::child_page_allowed(c.url), c.as_page) << c.url;
  }
}

// The rest of the decision: our failure page, responses, the opener switched off, and the
// plugins' hooks, which hear only what the rules let through.
TEST(Navigation, VerdictsOnFailurePagesResponsesAndHooks) {
  using V = NavigationVerdict;
  std::vector<std::string> heard;
  test::FakeApp app;
  std::vector<shell::Plugin> plugins(3);
  // The first hook writes down what it was given, and the whole line is compared. A wrong app
  // pointer adds a suffix, which makes the comparison fail.
  plugins[0].on_navigation = [&](const shell::NavigationRequest& r) {
    heard.push_back("first " + std::string(r.window_label) + "/" + std::string(r.webview_label) + " " +
                    std::string(r.url) + (r.app == &app ? "" : " (another app)"));
    return true;
  };
  // This hook refuses addresses containing "blocked", so the third must stay silent for them.
  plugins[1].on_navigation = [&](const shell::NavigationRequest& r) {
    heard.push_back("second");
    return std::string_view(r.url).find("blocked") == std::string_view::npos;
  };
  plugins[2].on_navigation = [&](const shell::NavigationRequest&) {
    heard.push_back("third");
    return true;
  };
  struct Case {
    const char* what;
    shell::NavigationFacts facts;
    V verdict;
    // A row that lists nothing here claims that no hook was asked, and the loop checks that as
    // well.
    std::vector<std::string> heard = {};
  };
  auto in_main = [](const char* url) { return shell::NavigationFacts{.url = url, .confined = true}; };
  auto in_payment = [](const char* url) { return shell::NavigationFacts{.url = url, .on_remote_page = true}; };
  auto with = [](shell::NavigationFacts f, auto change) {
    change(f);
    return f;
  };
  // This flag excuses about:blank alone. Another address, or a new window for about:blank, is
  // still cancelled while it is set.
  auto failure_on_its_way = [](auto& f) { f.failure_page_loading = true; };
  auto response = [](bool main_resource) {
    // The inner lambda outlives this call, so it has to capture the argument by copy; a reference
    // would dangle by the time the change is applied. The same goes for link below.
    return [=](auto& f) {
      f.response = true;
      f.main_resource = main_resource;
    };
  };
  auto link = [](bool new_window, bool ctrl) {
    return [=](auto& f) {
      f.link_click = true;
      f.mouse_button = 1;
      f.new_window = new_window;
      f.ctrl = ctrl;
    };
  };
  // Default is the answer for responses that pass and for the failure page; Allow is for
  // navigations the hooks accepted. One data: address shows why main_resource counts: it is
  // cancelled as the page itself and passes as a frame. The word "blocked" shows the order: the
  // second hook cancels such a navigation in the payment view, the rules cancel it in main before
  // a hook is asked, and as a response it passes unheard.
  const Case cases[] = {
      {"our failure page in main", with(in_main("about:blank"), failure_on_its_way), V::Default},
      {"its response", with(with(in_main("about:blank"), failure_on_its_way), response(true)), V::Default},
      {"about:blank in main otherwise", in_main("about:blank"), V::Cancel},
      {"another address while the failure page is on its way",
       with(in_main("https://evil.example/"), failure_on_its_way), V::Cancel},
      {"a new window for about:blank then", with(with(in_main("about:blank"), failure_on_its_way),
                                                 [](auto& f) { f.new_window = true; }), V::Cancel},
      // Responses: nothing is downloaded; a child view's page is ours or a web page.
      {"a type the view cannot show", with(with(in_main("quenvara://localhost/a.zip"), response(true)),
                                           [](auto& f) { f.type_shown = false; }), V::Cancel},
      {"our page in main", with(in_main("quenvara://localhost/index.html"), response(true)), V::Default},
      {"a web page in the payment view", with(in_payment("https://pay.example.com/"), response(true)), V::Default},
      {"a local file as the payment view's page", with(in_payment("file:///etc/passwd"), response(true)), V::Cancel},
      {"a data: page in the payment view", with(in_payment("data:text/html,x"), response(true)), V::Cancel},
      {"a data: frame inside the payment page", with(in_payment("data:text/html,x"), response(false)), V::Default},
      // The opener switched off: a new target is refused, a plain or Ctrl click keeps its way.
      {"_blank link without the opener", with(with(in_payment("https://x.com/"), link(true, false)),
                                              [](auto& f) { f.intercept_links = false; }), V::Cancel},
      {"ctrl click without the opener", with(with(in_payment("https://x.com/"), link(false, true)),
                                             [](auto& f) { f.intercept_links = false; }), V::OpenExternally},
      {"plain link in main without the opener", with(with(in_main("https://x.com/"), link(false, false)),
                                                     [](auto& f) { f.intercept_links = false; }), V::OpenExternally},
      // The hooks: asked in order once the rules allow; the first refusal ends it.
      {"allowed: every hook hears it", in_payment("https://pay.example.com/a"), V::Allow,
       {"first main/payment https://pay.example.com/a", "second", "third"}},
      {"a hook refuses", in_payment("https://pay.example.com/blocked"), V::Cancel,
       {"first main/payment https://pay.example.com/blocked", "second"}},
      {"refused by the rules: no hook asked", in_main("https://evil.example/blocked"), V::Cancel},
      {"opened elsewhere: no hook asked", with(in_main("https://x.com/"), link(true, false)), V::OpenExternally},
      {"a response: no hook asked", with(in_payment("https://pay.example.com/blocked"), response(true)), V::Default},
  };
  for (const auto& c : cases) {
    // The list is shared by the rows, so entries of the row before would otherwise be counted
    // again.
    heard.clear();
    shell::NavigationFacts f = c.facts;
    f.plugins = plugins;
    f.app = &app;
    // The labels are the same for all rows, whichever view a row describes, which is why the
    // expected line starts with main/payment.
    f.window_label = "main";
    f.webview_label = "payment";
    EXPECT_EQ(shell::navigation_verdict(f), c.verdict) << c.what;
    EXPECT_EQ(heard, c.heard) << c.what;
  }
}

// Whether the page on show is a remote one (our pages carry the bridge; the blank page is none),
// and the remembered check of the last address, which must follow every change of address.
TEST(Navigation, RemotePagesAndTheRememberedLocalCheck) {
  struct Case {
    const char* current;
    bool remote;
    bool local;
  };
  // Remote is not the opposite of local: an empty address and about:blank are neither. Our scheme
  // with another host counts as remote.
  const Case cases[] = {
      {"", false, false},
      {"about:blank", false, false},
      {"quenvara://localhost/index.html#/wallet", false, true},
      {"https://pay.example.com/", true, false},
      {"quenvara://elsewhere/index.html", true, false},
      {"quenvara://localhost/payment.html", false, true},
      {"data:text/html,x", true, false},
  };
  // One object serves the whole table so that its memory carries over from row to row. The local
  // answer changes four times on the way down, so a stale one would show; a new object per row
  // would hide it.
  shell::LocalUrlCheck check;
  for (const auto& c : cases) {
    EXPECT_EQ(shell::is_remote_page(c.current), c.remote) << c.current;
    EXPECT_EQ(check(c.current), c.local) << c.current;
    // The repeated question has the same address as the one before, so the remembered answer must
    // agree with the first.
    EXPECT_EQ(check(c.current), c.local) << c.current << ", asked again";
  }
}
