/*
 * Turns the raw arguments of a page's web view calls into checked values, or into the first error
 * found. Creation makes its checks in one function, while moving and resizing share a template
 * that does the common steps and takes a small reader for the part that differs. Nothing here
 * keeps state or touches a view: whether a window or label exists is asked through callbacks that
 * the caller passes in.
 */
#include "shell/child_webviews.hpp"

#include "shell/navigation.hpp"

namespace qv::shell {
namespace {

// Both {"x":1,"y":2} and {"Logical":{"x":1,"y":2}} come out as the inner object, so the readers
// below check one shape only.
const json::Json& logical(const json::Json& value) { return value.contains("Logical") ? value["Logical"] : value; }

bool has_number(const json::Json& o, const char* key) { return o.contains(key) && o[key].is_number(); }

// The label, the value object, the view's existence, then the value's own shape.
template <class ReadValue>
Result<ChildPlacement> read_placement(const PluginCall& call, const std::function<bool(std::string_view)>& child_exists,
                                      ReadValue read_value) {
  auto label = call.text("label");
  if (!label) return label.take_error();
  auto value = call.object("value");
  if (!value) return value.take_error();
  // Tested before the members of the value are read, so an unknown label is reported even when the
  // numbers are wrong too.
  if (!child_exists(*label)) return err("webview not found");
  ChildPlacement placement;
  placement.label = std::move(*label);
  if (auto s = read_value(logical(*value), placement); !s) return s.take_error();
  return placement;
}

}  // namespace

Result<ChildWebview> read_create_webview(const PluginCall& call, const ChildWebviewPlaces& places) {
  auto window_label = call.text("windowLabel");
  if (!window_label) return window_label.take_error();
  auto options = call.object("options");
  if (!options) return options.take_error();
  // A page places views in its own window only.
  if (*window_label != call.caller.window_label) return err("window not found");
  if (!places.window_exists(*window_label)) return err("window not found");
  const json::Json& o = *options;
  // A missing or non-numeric member counts as 0 here: {"x":10,"width":"wide"} gives x 10 and width
  // 0. The position and size readers below refuse such input instead.
  auto num = [&](const char* k) { return has_number(o, k) ? o[k].get<double>() : 0.0; };
  if (!o.contains("label") || !o["label"].is_string() || o["label"].get<std::string>().empty())
    return err(call.invalid("options", "the web view needs a label"));
  if (!o.contains("url") || !o["url"].is_string()) return err(call.invalid("options", "the web view needs an address"));
  ChildWebview view;
  view.window_label = std::move(*window_label);
  view.label = o["label"].get<std::string>();
  // A label in use is refused before the address is looked at, so with both wrong the page is told
  // about the label.
  if (places.label_taken(view.label)) return err("a webview with label `" + view.label + "` already exists");
  auto url = child_webview_url(o["url"].get<std::string>());
  if (!url) return url.take_error();
  view.url = std::move(*url);
  view.x = num("x");
  view.y = num("y");
  view.width = num("width");
  view.height = num("height");
  // Only a JSON true asks for focus; 1 or "true" leaves it false without an error.
  view.focus = o.contains("focus") && o["focus"].is_boolean() && o["focus"].get<bool>();
  return view;
}

Result<ChildPlacement> read_webview_position(const PluginCall& call,
                                             const std::function<bool(std::string_view)>& child_exists) {
  return read_placement(call, child_exists, [&](const json::Json& p, ChildPlacement& out) -> Status {
    if (!has_number(p, "x") || !has_number(p, "y")) return err(call.invalid("value", "expected a position {x, y}"));
    out.position = LogicalPosition{p["x"].get<double>(), p["y"].get<double>()};
    return {};
  });
}

Result<ChildPlacement> read_webview_size(const PluginCall& call,
                                         const std::function<bool(std::string_view)>& child_exists) {
  return read_placement(call, child_exists, [&](const json::Json& s, ChildPlacement& out) -> Status {
    if (!has_number(s, "width") || !has_number(s, "height"))
      return err(call.invalid("value", "expected a size {width, height}"));
    // The position stays empty, which is how the two kinds of placement can be told apart.
    out.size = config::LogicalSize{s["width"].get<double>(), s["height"].get<double>()};
    return {};
  });
}

}  // namespace qv::shell
