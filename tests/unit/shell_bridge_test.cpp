#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include "config/capabilities.hpp"
#include "shell/bridge.hpp"
#include "shell/events.hpp"
#include "shell/navigation.hpp"
#include "shell/plugins.hpp"
#include "shell_fakes.hpp"

using namespace qv;
using shell::Caller;
using shell::NavigationVerdict;

namespace {

config::CapabilityList builtin_acl() {
  auto list = config::resolve_capabilities(config::builtin_permission_manifests(), config::builtin_capabilities());
  EXPECT_TRUE(list) << list.error();
  return std::move(*list);
}

Caller local(const char* window, const char* webview, std::uint64_t view = 1) {
  return Caller{window, webview, true, {view, 1}};
}
Caller remote(const char* window, const char* webview) { return Caller{window, webview, false, {9, 1}}; }

struct Fixture {
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::vector<std::string> dispatched;
  shell::Bridge bridge{builtin_acl(),
                       [this](command::CommandRequest r) {
                         dispatched.push_back(r.name);
                         if (r.name != "app_version") return false;
                         r.responder.resolve(command::Ordered("0.1.0"));
                         return true;
                       },
                       sink};
  test::FakeApp app;

  command::Answer call(const std::string& name, json::Json args, Caller caller) {
    std::optional<command::Answer> answer;
    int answers = 0;
    bridge.handle(name, std::move(args), std::move(caller), &app, command::Responder([&](command::Answer a) {
                    ++answers;
                    answer = std::move(a);
                  }));
    EXPECT_EQ(answers, 1) << name;
    return answer.value_or(command::Answer{false, command::Ordered("<no answer>")});
  }
};

std::string text_of(const command::Answer& a) { return a.value.is_string() ? a.value.get<std::string>() : a.value.dump(); }

}  // namespace

TEST(Bridge, RoutesCommandsAndRefusesForeignPages) {
  Fixture f;
  auto ok = f.call("app_version", json::Json::object(), local("main", "main"));
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(text_of(ok), "0.1.0");

  auto unknown = f.call("app_versio", json::Json::object(), local("balance-hud", "balance-hud"));
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(text_of(unknown), "Command app_versio not found");

  // A remote page in the payment view never reaches the dispatcher, whatever it asks for.
  f.dispatched.clear();
  for (const char* name : {"app_version", "wallet_summary", "no_such_command"}) {
    auto refused = f.call(name, json::Json::object(), remote("main", "payment"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(text_of(refused), std::string("Command ") + name + " not allowed by ACL");
  }
  EXPECT_TRUE(f.dispatched.empty());
}

TEST(Bridge, PluginOperationsAreCheckedAgainstTheCapabilityList) {
  Fixture f;
  int ran = 0;
  f.bridge.add_operation("plugin:window|start_dragging", [&](shell::PluginCall call) {
    ++ran;
    EXPECT_EQ(call.caller.window_label, "balance-hud");
    call.responder.resolve(nullptr);
  });
  f.bridge.add_operation("plugin:window|close", [&](shell::PluginCall call) { ++ran; call.responder.resolve(nullptr); });

  EXPECT_TRUE(f.call("plugin:window|start_dragging", json::Json::object(), local("balance-hud", "balance-hud")).ok);
  // Registered, but not granted: refused before it runs.
  auto close = f.call("plugin:window|close", json::Json::object(), local("main", "main"));
  EXPECT_EQ(text_of(close), "Command plugin:window|close not allowed by ACL");
  // Granted, but nothing implements it.
  auto title = f.call("plugin:window|title", json::Json::object(), local("main", "main"));
  EXPECT_EQ(text_of(title), "Command plugin:window|title not found");
  // Not from a remote page, not from an unknown window.
  EXPECT_EQ(text_of(f.call("plugin:window|start_dragging", json::Json::object(), remote("main", "payment"))),
            "Command plugin:window|start_dragging not allowed by ACL");
  EXPECT_EQ(text_of(f.call("plugin:window|start_dragging", json::Json::object(), local("devtools", "devtools"))),
            "Command plugin:window|start_dragging not allowed by ACL");
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(f.dispatched.empty());  // plugin names never reach the dispatcher
}

TEST(Bridge, OperationsMayAnswerLaterAndOnlyOnce) {
  Fixture f;
  command::Responder kept;
  f.bridge.add_operation("plugin:updater|check", [&](shell::PluginCall call) { kept = call.responder; });
  int answers = 0;
  f.bridge.handle("plugin:updater|check", json::Json::object(), local("main", "main"), &f.app,
                  command::Responder([&](command::Answer) { ++answers; }));
  EXPECT_EQ(answers, 0);
  kept.resolve(nullptr);
  kept.reject("again");
  EXPECT_EQ(answers, 1);
}

TEST(Bridge, ChannelsCarryMessagesToTheCallingPage) {
  Fixture f;
  f.bridge.add_operation("plugin:updater|download_and_install", [](shell::PluginCall call) {
    auto ch = call.channel("onEvent");
    if (!ch) return call.responder.reject(ch.error());
    ch->send({{"event", "Started"}, {"data", {{"contentLength", 10}}}});
    ch->send({{"event", "Finished"}});
    call.responder.resolve(nullptr);
  });
  auto ok = f.call("plugin:updater|download_and_install", {{"onEvent", {{"__qvChannel", 7}}}}, local("main", "main", 3));
  EXPECT_TRUE(ok.ok);
  ASSERT_EQ(f.sink->channel_messages.size(), 2u);
  EXPECT_EQ(f.sink->channel_messages[0].page, (shell::PageRef{3, 1}));
  EXPECT_EQ(f.sink->channel_messages[0].id, 7u);
  EXPECT_EQ(f.sink->channel_messages[0].json, R"({"data":{"contentLength":10},"event":"Started"})");

  auto bad = f.call("plugin:updater|download_and_install", {{"onEvent", 7}}, local("main", "main"));
  EXPECT_EQ(text_of(bad), "invalid args `onEvent` for command `download_and_install`: expected a channel");
}

TEST(Events, ListenersGetTheirEventsOnTheirOwnPages) {
  Fixture f;
  auto bus = std::make_shared<shell::EventBus>(f.sink);
  shell::add_event_operations(f.bridge, bus);

  auto main_id = f.call("plugin:event|listen", {{"event", "balance-hud-closed"}, {"handler", 11}}, local("main", "main", 1));
  ASSERT_TRUE(main_id.ok) << text_of(main_id);
  ASSERT_TRUE(f.call("plugin:event|listen", {{"event", "balance-hud-closed"}, {"handler", 12}},
                     local("balance-hud", "balance-hud", 2))
                  .ok);
  ASSERT_TRUE(f.call("plugin:event|listen", {{"event", "wallet-payment-returned"}, {"handler", 13}}, local("main", "main", 1)).ok);

  // emit_to "main" reaches the main window's page only.
  ASSERT_TRUE(bus->emit_to("main", "balance-hud-closed", true));
  ASSERT_EQ(f.sink->events.size(), 1u);
  EXPECT_EQ(f.sink->events[0].page.view, 1u);
  EXPECT_EQ(f.sink->events[0].id, 11u);
  EXPECT_EQ(f.sink->events[0].json,
            R"({"event":"balance-hud-closed","id":)" + main_id.value.dump() + R"(,"payload":true})");

  // emit reaches every listener of that event.
  f.sink->events.clear();
  ASSERT_TRUE(bus->emit("balance-hud-closed", true));
  EXPECT_EQ(f.sink->events.size(), 2u);

  // A page that navigated loses its subscriptions; unlisten removes one.
  f.sink->events.clear();
  bus->forget_page({1, 2});
  ASSERT_TRUE(bus->emit("wallet-payment-returned", "https://quenvara.com/wallet"));
  EXPECT_TRUE(f.sink->events.empty());
  auto id2 = bus->listener_count();
  EXPECT_EQ(id2, 1u);
  f.call("plugin:event|unlisten", {{"event", "balance-hud-closed"}, {"eventId", 2}}, local("balance-hud", "balance-hud", 2));
  EXPECT_EQ(bus->listener_count(), 0u);

  // Pages can emit too; bad names are refused.
  EXPECT_TRUE(f.call("plugin:event|emit", {{"event", "x"}, {"payload", 1}}, local("main", "main")).ok);
  auto bad = f.call("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}, local("main", "main"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(text_of(bad).find("Event name must include only alphanumeric characters"), std::string::npos);
  auto missing = f.call("plugin:event|listen", {{"event", "x"}}, local("main", "main"));
  EXPECT_EQ(text_of(missing), "invalid args `handler` for command `listen`: command listen missing required key handler");
}

TEST(Opener, ScopeAllowsMailTelephoneAndWebAddressesOnly) {
  Fixture f;
  const auto& scope = f.bridge.acl().scope("opener");
  struct Case {
    const char* url;
    bool allowed;
  };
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
      EXPECT_EQ(r.error(), std::string("Not allowed to open url ") + c.url);
    }
  }
}

TEST(Opener, OpenUrlOperationChecksTheScopeBeforeOpening) {
  Fixture f;
  for (auto& [name, op] : shell::plugins::opener(true).operations) f.bridge.add_operation(name, op);
  auto refused = f.call("plugin:opener|open_url", {{"url", "file:///home/user/.ssh/id_rsa"}}, local("main", "main"));
  EXPECT_EQ(text_of(refused), "Not allowed to open url file:///home/user/.ssh/id_rsa");
  EXPECT_TRUE(f.app.opened.empty());
  EXPECT_TRUE(f.call("plugin:opener|open_url", {{"url", "https://quenvara.com/docs"}}, local("main", "main")).ok);
  ASSERT_EQ(f.app.opened.size(), 1u);
  EXPECT_EQ(f.app.opened[0], "https://quenvara.com/docs");
  f.app.open_result = err("no default browser");
  EXPECT_EQ(text_of(f.call("plugin:opener|open_url", {{"url", "mailto:a@b.c"}}, local("main", "main"))),
            "no default browser");
}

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
