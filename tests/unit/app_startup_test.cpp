/*
 * Checks the tray icon, its menu, the second-launch handler and the handling of window close
 * requests against a FakeApp. setup_tray has to run first, because it stores the tray options
 * whose callbacks the tests then call by hand, as the shell would. The menu, the icon and a second
 * launch all lead to the same show, unminimize and focus sequence on the window "main", which is
 * read back from the shared log. The log is cleared between steps so that each comparison covers
 * one action.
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

  // A refused tray is reported to the caller with the shell's own text.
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

  // Menu ids are matched exactly: a trailing space, another case, a shortened id or an empty one
  // neither touches a window nor ends the application.
  for (const char* id : {"quit_app ", "Quit_app", "show", ""}) app.tray->on_menu_event(app, id);
  EXPECT_TRUE(app.log.empty());
  EXPECT_FALSE(app.exit_code);

  // Only the release of the left button shows the window.
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::State;
  // Each of these differs from a left-button release in its kind, button or state. A press must
  // not count, or one click would show the window twice, on the way down and again on release.
  for (TrayIconEvent e : {TrayIconEvent{K::Click, B::Left, S::Down}, TrayIconEvent{K::Click, B::Right, S::Up},
                          TrayIconEvent{K::Click, B::Middle, S::Up}, TrayIconEvent{K::DoubleClick, B::Left, S::Up},
                          TrayIconEvent{K::Enter}, TrayIconEvent{K::Move}, TrayIconEvent{K::Leave}}) {
    app.tray->on_icon_event(e);
  }
  EXPECT_TRUE(app.log.empty());
  app.tray->on_icon_event({K::Click, B::Left, S::Up});
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.show", "main.unminimize", "main.set_focus"}));
  app.log.clear();

  // The arguments and working directory of the second launch have no effect on the calls made
  // here.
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
  // The handler answers through the event itself: it sets close_prevented on the object passed in,
  // so the test keeps a named event to read afterwards.
  shell::RunEvent close_main;
  close_main.kind = shell::RunEvent::Kind::WindowCloseRequested;
  close_main.window_label = "main";
  app::handle_run_event(app, close_main);
  EXPECT_TRUE(close_main.close_prevented);
  EXPECT_EQ(app.log, (std::vector<std::string>{"main.hide"}));

  auto event = [](shell::RunEvent::Kind kind, const char* label) {
    shell::RunEvent e;
    e.kind = kind;
    e.window_label = label;
    return e;
  };
  // The loop copies each event because the elements of an initializer list are const and the
  // handler needs one it can write to. "main " with its trailing space counts as another window.
  for (auto e : {event(shell::RunEvent::Kind::WindowCloseRequested, "balance-hud"),
                 event(shell::RunEvent::Kind::WindowCloseRequested, "main "),
                 event(shell::RunEvent::Kind::ExitRequested, ""), event(shell::RunEvent::Kind::Exit, "")}) {
    app::handle_run_event(app, e);
    EXPECT_FALSE(e.close_prevented);
  }
  // The single entry is the hide from the first close, so none of the four events above caused a
  // logged call.
  EXPECT_EQ(app.log.size(), 1u);
}
