/*
 * Drives the start-up functions against a fake app that records calls in order, so the tests check
 * both the result and the sequence of window operations. Errors are planted in the fake by
 * operation name, and the log then shows which steps still ran. The menu and icon handlers are
 * taken from the tray that setup_tray handed to the fake, so that call has to come before a
 * handler is fired. The last tests seal and open text over in-memory and file key stores.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/balance_hud.hpp"
#include "app/startup.hpp"
#include "config/icons.hpp"
#include "shell/protect.hpp"
#include "shell_fakes.hpp"
#include "test_support.hpp"

using namespace qv;
using shell::TrayIconEvent;

// x is in logical pixels: the right edge of the work area divided by the scale, less the width of
// 196 and a margin of 24. With the left dock, (128 + 3712) / 2.0 = 1920 and 1920 - 196 - 24 =
// 1700. y is 76 below the top edge, so the taskbar of 48 at scale 1.0 gives 124.
TEST(BalanceHud, PositionFromThePrimaryWorkArea) {
  struct Case {
    const char* what;
    shell::MonitorInfo monitor;
    double x, y;
  };
  const Case cases[] = {
      {"100 % at the origin", {0, 0, 1920, 1040, 1.0}, 1700, 76},
      {"150 % at the origin", {0, 0, 2880, 1560, 1.5}, 1700, 76},
      {"taskbar at the top, 48 px", {0, 48, 1920, 1032, 1.0}, 1700, 124},
      {"200 % with a left dock", {128, 0, 3712, 2160, 2.0}, 1700, 76},
  };
  for (const auto& c : cases) {
    auto p = app::balance_hud_position(c.monitor);
    EXPECT_DOUBLE_EQ(p.x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(p.y, c.y) << c.what;
  }
  // At 150 % the window's right edge stands 36 physical pixels inside the work area.
  auto p = app::balance_hud_position({0, 0, 2880, 1560, 1.5});
  // (1700 + 196) * 1.5 = 2844, which leaves 36: the margin of 24 logical pixels times 1.5.
  EXPECT_DOUBLE_EQ(2880 - (p.x + 196) * 1.5, 36);
}

TEST(BalanceHud, SwitchingOnCreatesOnceThenShowsAndFocuses) {
  test::FakeApp app;
  app.monitor = shell::MonitorInfo{0, 0, 1920, 1040, 1.0};
  auto first = app::toggle_balance_hud(app, true);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  ASSERT_EQ(app.created.size(), 1u);
  const auto& o = app.created[0];
  EXPECT_EQ(o.config.label, "balance-hud");
  EXPECT_EQ(o.config.url, "index.html#/balance-hud");
  EXPECT_EQ(o.config.title, "余额浮窗");
  EXPECT_EQ(o.config.inner_size.width, 196);
  EXPECT_EQ(o.config.inner_size.height, 78);
  EXPECT_FALSE(o.config.decorations);
  EXPECT_TRUE(o.config.transparent);
  EXPECT_TRUE(o.config.always_on_top);
  EXPECT_TRUE(o.config.skip_taskbar);
  EXPECT_FALSE(o.config.focus);
  EXPECT_FALSE(o.config.resizable);
  EXPECT_FALSE(o.config.shadow);
  ASSERT_TRUE(o.position);
  EXPECT_DOUBLE_EQ(o.position->x, 1700);
  EXPECT_DOUBLE_EQ(o.position->y, 76);

  auto second = app::toggle_balance_hud(app, true);
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  EXPECT_EQ(app.created.size(), 1u);
  // The log spans both calls, so a second create or a repeated show would turn up here.
  EXPECT_EQ(app.log, (std::vector<std::string>{"create balance-hud", "balance-hud.show", "balance-hud.set_focus"}));
}

TEST(BalanceHud, SwitchingOffHidesAndTellsMain) {
  test::FakeApp app;
  // Never created: only the event, answer false.
  auto off = app::toggle_balance_hud(app, false);
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  EXPECT_EQ(app.log, (std::vector<std::string>{"emit_to main balance-hud-closed"}));
  ASSERT_EQ(app.emitted.size(), 1u);
  EXPECT_EQ(app.emitted[0].payload, json::Json(true));

  app.log.clear();
  // With a window present the hide comes first and the event after it, so main hears of the
  // closing only once the hide has gone through.
  app.add_window("balance-hud");
  ASSERT_TRUE(app::toggle_balance_hud(app, false));
  EXPECT_EQ(app.log, (std::vector<std::string>{"balance-hud.hide", "emit_to main balance-hud-closed"}));
}

TEST(BalanceHud, FailuresAreTheShellsTexts) {
  test::FakeApp app;
  // No primary monitor: created without a position.
  ASSERT_TRUE(app::toggle_balance_hud(app, true));
  EXPECT_FALSE(app.created.at(0).position);

  // Creating the window registered it in the fake, so this reference reaches the one the next
  // calls work on. failures maps an operation name to the error it returns.
  auto& hud = *app.windows["balance-hud"];
  hud.failures["hide"] = err("hide failed");
  app.log.clear();
  auto r = app::toggle_balance_hud(app, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hide failed");
  EXPECT_EQ(app.log, (std::vector<std::string>{"balance-hud.hide"}));  // no event after a failed hide

  // Assigning a new map also drops the hide error, so only the focus step fails, and its error is
  // the result although the window exists.
  hud.failures = {{"set_focus", err("focus failed")}};
  r = app::toggle_balance_hud(app, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "focus failed");

  test::FakeApp fresh;
  fresh.create_error = err("cannot create the window");
  r = app::toggle_balance_hud(fresh, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot create the window");
}

TEST(TrayAndWindows, SetupBuildsTheMenuAndIcon) {
  test::FakeApp app;
  ASSERT_TRUE(app::setup_tray(app));
  ASSERT_TRUE(app.tray);
  EXPECT_EQ(app.tray->id, "main");
  EXPECT_EQ(app.tray->tooltip, "岚汀驿助手");
  ASSERT_EQ(app.tray->menu.size(), 2u);
  EXPECT_EQ(app.tray->menu[0].id, "show_main");
  EXPECT_EQ(app.tray->menu[0].text, "显示主窗口");
  EXPECT_EQ(app.tray->menu[1].id, "quit_app");
  EXPECT_EQ(app.tray->menu[1].text, "退出应用");
  EXPECT_EQ(app.tray->icon.rgba.size(), config::kIconBytes);
  EXPECT_TRUE(app.tray->menu_on_left_click);

  test::FakeApp failing;
  failing.tray_result = err("no tray");
  auto r = app::setup_tray(failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray");
}

TEST(TrayAndWindows, MenuIconAndSecondLaunchHandlers) {
  test::FakeApp app;
  auto& main = app.add_window("main");
  ASSERT_TRUE(app::setup_tray(app));

  app.tray->on_menu_event(app, "show_main");
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.show", "main.unminimize", "main.set_focus"}));
  app.log.clear();

  // Failures are ignored and every step still runs.
  main.failures = {{"show", err("x")}, {"unminimize", err("y")}};
  app.tray->on_menu_event(app, "show_main");
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.show", "main.unminimize", "main.set_focus"}));
  main.failures.clear();
  app.log.clear();

  // Ids are compared exactly: a trailing space, another case, a mere prefix or an empty id is no
  // match and neither touches the window nor asks for an exit.
  for (const char* id : {"quit_app ", "Quit_app", "show", ""}) app.tray->on_menu_event(app, id);
  EXPECT_TRUE(app.log.empty());
  EXPECT_FALSE(app.exit_code);

  // Only the release of the left button shows the window.
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  // These events miss by being the press instead of the release, another button, a double click,
  // or mere pointer movement. Reacting to both press and release would run the show steps twice
  // per click.
  for (TrayIconEvent e : {TrayIconEvent{K::Click, B::Left, S::Down}, TrayIconEvent{K::Click, B::Right, S::Up},
                          TrayIconEvent{K::Click, B::Middle, S::Up}, TrayIconEvent{K::DoubleClick, B::Left, S::Up},
                          TrayIconEvent{K::Enter}, TrayIconEvent{K::Move}, TrayIconEvent{K::Leave}}) {
    app.tray->on_icon_event(e);
  }
  EXPECT_TRUE(app.log.empty());
  app.tray->on_icon_event({K::Click, B::Left, S::Up});
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.show", "main.unminimize", "main.set_focus"}));
  app.log.clear();

  // The arguments and the working folder of the second launch make no difference here; the running
  // instance brings its own window up.
  app::handle_second_instance(app, {"--anything", "x"}, "/tmp");
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.show", "main.unminimize", "main.set_focus"}));

  app.tray->on_menu_event(app, "quit_app");
  EXPECT_EQ(app.exit_code, 0);

  // Without a window "main" nothing happens.
  test::FakeApp empty;
  app::show_main_window(empty);
  EXPECT_TRUE(empty.log.empty());
}

TEST(TrayAndWindows, ClosingMainHidesItOtherWindowsClose) {
  test::FakeApp app;
  app.add_window("main");
  shell::RunEvent close_main;
  close_main.kind = shell::RunEvent::Kind::WindowCloseRequested;
  close_main.window_label = "main";
  app::handle_run_event(app, close_main);
  // The handler writes its answer into the event, and the window is hidden instead of closed, so
  // the tray can show it again.
  EXPECT_TRUE(close_main.close_prevented);
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.hide"}));

  auto event = [](shell::RunEvent::Kind kind, const char* label) {
    shell::RunEvent e;
    e.kind = kind;
    e.window_label = label;
    return e;
  };
  // The loop takes copies because the list elements are const and the handler may write to the
  // event. The label main with a trailing space is a different window, and exit events are let
  // through.
  for (auto e : {event(shell::RunEvent::Kind::WindowCloseRequested, "balance-hud"),
                 event(shell::RunEvent::Kind::WindowCloseRequested, "main "),
                 event(shell::RunEvent::Kind::ExitRequested, ""), event(shell::RunEvent::Kind::Exit, "")}) {
    app::handle_run_event(app, e);
    EXPECT_FALSE(e.close_prevented);
  }
  EXPECT_EQ(app.log.size(), 1u);
}

namespace {

// A key store in memory. save replaces the key that was there and counts the writes; when switched
// off, load and save fail alike.
struct MemoryStore : shell::KeyStore {
  std::optional<shell::ProtectionKey> key;
  bool available_ = true;
  int saves = 0;
  bool available() override { return available_; }
  Result<std::optional<shell::ProtectionKey>> load() override {
    if (!available_) return err("no Secret Service");
    return key;
  }
  Status save(const shell::ProtectionKey& k) override {
    if (!available_) return err("no Secret Service");
    key = k;
    ++saves;
    return {};
  }
};

}  // namespace

TEST(Protection, RoundTripAndTamperDetection) {
  auto store = std::make_unique<MemoryStore>();
  auto* raw = store.get();
  std::vector<std::unique_ptr<shell::KeyStore>> stores;
  stores.push_back(std::move(store));
  shell::TextProtector p(std::move(stores));
  for (std::string text : {std::string("tok-123"), std::string(), std::string("令牌 with ünïcode"), std::string(5000, 'x')}) {
    auto sealed = p.protect(text);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->rfind("qv1:", 0), 0u);
    EXPECT_EQ(sealed->find(text.empty() ? "\x01" : text), std::string::npos);
    auto opened = p.unprotect(*sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, text);
  }
  EXPECT_EQ(raw->saves, 1);  // one key, made once
  auto a = p.protect("same"), b = p.protect("same");
  EXPECT_NE(*a, *b);  // fresh nonce every time

  std::string tampered = *a;
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  // The inputs break in different ways: altered body, no body, no prefix, a body of exclamation
  // marks, a tail cut by four characters, and another prefix. The same text comes back for each,
  // so a caller cannot tell the causes apart.
  for (const std::string& bad : {tampered, std::string("qv1:"), std::string("tok-123"), std::string("qv1:!!!"),
                                 a->substr(0, a->size() - 4), std::string("qv2:") + a->substr(4)}) {
    auto r = p.unprotect(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "保存的登录凭据无法解密。");
  }
}

TEST(Protection, FallsBackToTheKeyFileAndOpensWithEitherKey) {
  test::TempDir dir;
  const auto key_file = dir.path() / "data" / "quenvara-assistant" / "keys" / "token.key";
  // The service in memory stands first in the list and the key file second. out gives access to
  // the service even after the list has been handed over.
  auto make = [&](bool secret_service, MemoryStore** out) {
    auto ss = std::make_unique<MemoryStore>();
    ss->available_ = secret_service;
    *out = ss.get();
    std::vector<std::unique_ptr<shell::KeyStore>> stores;
    stores.push_back(std::move(ss));
    stores.push_back(std::make_unique<shell::FileKeyStore>(key_file));
    return stores;
  };
  MemoryStore* ss = nullptr;
  shell::TextProtector without(make(false, &ss));
  auto sealed = without.protect("token-a");
  ASSERT_TRUE(sealed) << sealed.error();
  struct stat st {};
  ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(key_file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A later run with a Secret Service that already holds a different key still opens it.
  auto stores = make(true, &ss);
  // The key is set before the protector gets the list. sealed was made with the file's key, so
  // opening it must get past this one, which does not fit.
  ss->key = shell::ProtectionKey{};
  ss->key->fill(7);
  shell::TextProtector with(std::move(stores));
  auto opened = with.unprotect(*sealed);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, "token-a");

  // A damaged key file is reported, not replaced.
  test::write_text(key_file, "short");
  shell::TextProtector damaged(make(false, &ss));
  auto r = damaged.protect("x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("damaged"), std::string::npos);
  // Overwriting the file with a new key would make texts sealed under the old one unreadable for
  // good.
  EXPECT_EQ(test::read_text(key_file), "short");
}

TEST(Protection, DefaultKeyFileFollowsXdgDataHome) {
  {
    test::ScopedEnv env({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}});
    EXPECT_EQ(shell::default_key_file(), "/x/data/quenvara-assistant/keys/token.key");
  }
  {
    test::ScopedEnv env({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}});
    EXPECT_EQ(shell::default_key_file(), "/home/u/.local/share/quenvara-assistant/keys/token.key");
  }
}
