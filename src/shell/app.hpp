#pragma once
// The application handle: what the start-up code, the window and tray handlers and the
// commands that manage windows may ask of the shell. Platform-neutral; the GTK backend
// (shell/gtk) implements it, tests use fakes. Every method but post runs on the main thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::shell {

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

// A monitor's work area (the screen minus panels and docks) in physical pixels, and its scale
// factor (physical pixels per logical pixel).
struct MonitorInfo {
  int x = 0, y = 0, width = 0, height = 0;
  double scale_factor = 1.0;
};

// Settings of a window created at run time: the configuration's settings plus a position.
struct WindowOptions {
  config::WindowConfig config;
  std::optional<LogicalPosition> position;  // none: the platform places the window
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
};

class App;

struct TrayOptions {
  std::string id;
  config::Icon icon;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, std::string_view item_id)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

class App {
 public:
  virtual ~App() = default;

  // Nothing when no window has that label.
  virtual Window* get_window(std::string_view label) = 0;
  virtual Result<Window*> create_window(const WindowOptions& options) = 0;
  // The monitor that holds the desktop's origin; nothing when it cannot be determined.
  virtual std::optional<MonitorInfo> primary_monitor() = 0;

  // Events to the interface: to every listener, or to the windows and web views of one label.
  virtual Status emit(std::string_view event, const json::Json& payload) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event, const json::Json& payload) = 0;

  // The shell keeps the tray icon until the process ends.
  virtual Status create_tray(TrayOptions options) = 0;

  // Opens an address with the user's default program (system browser, mail program).
  virtual Status open_with_default_handler(const std::string& url) = 0;

  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;
  // Ends the event loop and starts the program again in this process's place.
  virtual void restart() = 0;

  // Runs `task` on the main thread soon. The one method callable from any thread.
  virtual void post(std::function<void()> task) = 0;
};

// An event of the window event loop, as the run-event handler sees it.
struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit, WindowCloseRequested, WindowDestroyed, Other };
  Kind kind = Kind::Other;
  std::string window_label;      // window events
  std::optional<int> exit_code;  // exit requests
  // Close requests: set by the handler to keep the window.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

}  // namespace qv::shell
