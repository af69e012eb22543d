#pragma once
// The checks of plugin:webview|* calls that every backend must make: a page places child web
// views in its own window only, a view needs a label that no window or view has yet and an
// address of ours or http(s), and positions and sizes are numbers. The backend places the view.
#include <functional>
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

// The `value` of set_webview_position ({x, y}) and set_webview_size ({width, height}), either
// bare or under "Logical".
Result<LogicalPosition> read_webview_position(const PluginCall& call, const json::Json& value);
Result<config::LogicalSize> read_webview_size(const PluginCall& call, const json::Json& value);

}  // namespace qv::shell
