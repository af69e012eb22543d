/*
 * Checks where the floating balance window is placed and what switching it on or off does to the
 * shell. The placement cases call balance_hud_window directly with monitor figures, while the
 * others drive toggle_balance_hud against a FakeApp that records window calls and events in log,
 * new windows in created and payloads in emitted. Comparing the whole log checks the order of the
 * calls and also that no other recorded call slipped in.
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

TEST(BalanceHud, PositionFromThePrimaryWorkArea) {
  struct Case {
    const char* what;
    shell::MonitorInfo monitor;
    double x, y;
  };
  // The work area is in physical pixels and the position in logical ones: x is (left + width) /
  // scale - 196 - 24, so the docked case gives (128 + 3712) / 2 - 220 = 1700. y lies 76 below the
  // top edge, hence 48 + 76 = 124 under the taskbar.
  const Case cases[] = {
      {"100 % at the origin", {0, 0, 1920, 1040, 1.0}, 1700, 76},
      {"150 % at the origin", {0, 0, 2880, 1560, 1.5}, 1700, 76},
      {"taskbar at the top, 48 px", {0, 48, 1920, 1032, 1.0}, 1700, 124},
      {"200 % with a left dock", {128, 0, 3712, 2160, 2.0}, 1700, 76},
  };
  for (const auto& c : cases) {
    auto p = app::balance_hud_window(c.monitor).position;
    ASSERT_TRUE(p) << c.what;
    EXPECT_DOUBLE_EQ(p->x, c.x) << c.what;
    EXPECT_DOUBLE_EQ(p->y, c.y) << c.what;
  }
  // At 150 % the window's right edge stands 36 physical pixels inside the work area.
  auto p = app::balance_hud_window(shell::MonitorInfo{0, 0, 2880, 1560, 1.5}).position;
  ASSERT_TRUE(p);
  // (1700 + 196) * 1.5 = 2844, so 36 physical pixels remain, which are 24 logical ones at this
  // scale.
  EXPECT_DOUBLE_EQ(2880 - (p->x + 196) * 1.5, 36);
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

  // The window exists by now, so this call may only show and focus it. The log below proves that
  // the first call did neither.
  auto second = app::toggle_balance_hud(app, true);
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second);
  EXPECT_EQ(app.created.size(), 1u);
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
  // Registered with the fake directly, so no create entry precedes the hide in the log.
  app.add_window("balance-hud");
  ASSERT_TRUE(app::toggle_balance_hud(app, false));
  EXPECT_EQ(app.log, (std::vector<std::string>{"balance-hud.hide", "emit_to main balance-hud-closed"}));
}

TEST(BalanceHud, FailuresAreTheShellsTexts) {
  test::FakeApp app;
  // No primary monitor: created without a position.
  ASSERT_TRUE(app::toggle_balance_hud(app, true));
  EXPECT_FALSE(app.created.at(0).position);

  // Needs the switch-on above, which put the window into the fake's map.
  auto& hud = *app.windows["balance-hud"];
  hud.failures["hide"] = err("hide failed");
  app.log.clear();
  auto r = app::toggle_balance_hud(app, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "hide failed");
  EXPECT_EQ(app.log, (std::vector<std::string>{"balance-hud.hide"}));  // no event after a failed hide

  // Assigning the whole map also drops the earlier hide failure, leaving focus as the one step
  // that fails.
  hud.failures = {{"set_focus", err("focus failed")}};
  r = app::toggle_balance_hud(app, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "focus failed");

  // Without an existing window, switching on has to go through creation, where the prepared error
  // comes back.
  test::FakeApp fresh;
  fresh.create_error = err("cannot create the window");
  r = app::toggle_balance_hud(fresh, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot create the window");
}
