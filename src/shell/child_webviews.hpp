#pragma once
// The checks of plugin:webview|* calls that every backend must make: a page places child web
// views in its own window only, a view needs a label that no window or view has yet and an
// address of ours or http(s), and positions and sizes are numbers. The backend places the view.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/plugin.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::shell {

struct ChildWebview {
  std::string window_label;
  std::string label;
  std::string url;  // absolute (see child_webview_url)
  double x = 0, y = 0, width = 0, height = 0;
  bool focus = false;
};

// What the backend knows: whether a window of that label exists, and whether a window or a
// child web view already has the label.
struct ChildWebviewPlaces {
  std::function<bool(std::string_view label)> window_exists;
  std::function<bool(std::string_view label)> label_taken;
};

// Reads plugin:webview|create_webview {windowLabel, options: {label, url, x, y, width, height,
// focus}}.
Result<ChildWebview> read_create_webview(const PluginCall& call, const ChildWebviewPlaces& places);

// A new place of a child web view: its label and a position or a size.
struct ChildPlacement {
  std::string label;
  std::optional<LogicalPosition> position;
  std::optional<config::LogicalSize> size;
};

// Reads set_webview_position {label, value: {x, y}} and set_webview_size {label, value: {width,
// height}}; the value bare or under "Logical". `child_exists` tells whether a child web view has
// the label.
Result<ChildPlacement> read_webview_position(const PluginCall& call,
                                             const std::function<bool(std::string_view)>& child_exists);
Result<ChildPlacement> read_webview_size(const PluginCall& call,
                                         const std::function<bool(std::string_view)>& child_exists);

}  // namespace qv::shell
