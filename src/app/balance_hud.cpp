/*
 * Shows or hides one small window found by its label on each call, so hiding keeps it for the next
 * switch-on and its settings are built only when no such window exists.
 */
#include "app/balance_hud.hpp"

namespace qv::app {

namespace {

// The 220 is the 196 width plus a 24 margin. Monitor values are divided by the scale first: x 0,
// width 3840 and scale 2 give 1920 - 220 = 1700.
shell::LogicalPosition balance_hud_position(const shell::MonitorInfo& m) {
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  return {(m.x + m.width) / s - 220.0, m.y / s + 76.0};
}

}  // namespace

shell::WindowOptions balance_hud_window(const std::optional<shell::MonitorInfo>& primary) {
  shell::WindowOptions o;
  config::WindowConfig& w = o.config;
  w.label = kBalanceHudLabel;
  w.url = "index.html#/balance-hud";
  w.title = "余额浮窗";
  w.inner_size = {196, 78};
  w.resizable = false;
  w.decorations = false;
  w.transparent = true;
  w.always_on_top = true;
  w.always_on_bottom = false;
  w.skip_taskbar = true;
  w.shadow = false;
  w.visible = true;
  w.focus = false;
  if (primary) o.position = balance_hud_position(*primary);
  return o;
}

Result<bool> toggle_balance_hud(shell::App& app, bool enabled) {
  shell::Window* hud = app.get_window(kBalanceHudLabel);
  if (enabled) {
    if (hud != nullptr) {
      if (auto s = hud->show(); !s) return s.take_error();
      if (auto s = hud->set_focus(); !s) return s.take_error();
      return true;
    }
    auto created = app.create_window(balance_hud_window(app.primary_monitor()));
    if (!created) return created.take_error();
    return true;
  }
  // The event goes out even when there was no window to hide, but not when hiding fails.
  if (hud != nullptr) {
    if (auto s = hud->hide(); !s) return s.take_error();
  }
  (void)app.emit_to("main", kBalanceHudClosedEvent, json::Json(true));
  return false;
}

}  // namespace qv::app
