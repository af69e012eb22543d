#pragma once
// Start-up of the program and the handlers of the window event loop, the tray and the
// second launch. Everything here runs on the main thread.
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "support/result.hpp"

namespace qv::app {

// Takes the process from its entry to the running event loop and ends it: 0 when the user quits,
// 101 (after a message on stderr) when start-up fails.
[[noreturn]] void run();

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kShowMainItem = "show_main";
inline constexpr const char* kQuitItem = "quit_app";

// The setup hook: the tray menu and the tray icon.
Status setup_tray(shell::App& app);
// Shows, unminimizes and focuses the window "main"; failures are ignored.
void show_main_window(shell::App& app);
void handle_tray_menu_event(shell::App& app, std::string_view item_id);
void handle_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);
void handle_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);
void handle_run_event(shell::App& app, shell::RunEvent& event);

}  // namespace qv::app
