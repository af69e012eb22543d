/*
 * Ties the tray icon, its menu, a second launch and close requests to the main window. The show
 * menu item, a left click on the icon and a second instance all end in the same show routine. A
 * close request for the main window is cancelled and turned into hiding, so the quit item is the
 * one handler here that ends the application.
 */
#include "app/startup.hpp"

#include "config/app_config.hpp"
#include "config/icons.hpp"

namespace qv::app {

Status setup_tray(shell::App& app) {
  shell::TrayOptions tray;
  tray.id = kTrayId;
  tray.icon = config::Icon{config::kIconSide, config::kIconSide, config::tray_icon_rgba()};
  tray.tooltip = config::kProductName;
  tray.menu = {{kShowMainItem, "显示主窗口", true}, {kQuitItem, "退出应用", true}};
  tray.menu_on_left_click = true;
  tray.on_menu_event = [](shell::App& a, std::string_view id) { handle_tray_menu_event(a, id); };
  // The icon callback gets no application argument, so it captures this address; the application
  // must outlive the tray.
  shell::App* handle = &app;
  tray.on_icon_event = [handle](const shell::TrayIconEvent& e) { handle_tray_icon_event(*handle, e); };
  return app.create_tray(std::move(tray));
}

void show_main_window(shell::App& app) {
  shell::Window* main = app.get_window(config::kMainWindowLabel);
  if (main == nullptr) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

void handle_tray_menu_event(shell::App& app, std::string_view item_id) {
  if (item_id == kQuitItem) {
    app.exit(0);
  } else if (item_id == kShowMainItem) {
    show_main_window(app);
  }
}

void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& e) {
  // Acting on the button's release alone keeps the press of the same click from showing the window
  // too.
  if (e.kind == shell::TrayIconEvent::Kind::Click && e.button == shell::TrayIconEvent::Button::Left &&
      e.state == shell::TrayIconEvent::State::Up) {
    show_main_window(app);
  }
}

void handle_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

void handle_run_event(shell::App& app, shell::RunEvent& event) {
  if (event.kind == shell::RunEvent::Kind::WindowCloseRequested && event.window_label == config::kMainWindowLabel) {
    event.prevent_close();
    if (shell::Window* main = app.get_window(config::kMainWindowLabel)) (void)main->hide();
  }
}

}  // namespace qv::app
