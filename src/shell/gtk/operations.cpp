// Operations of the shell's own: dragging a window, and the child web views.
#include "shell/child_webviews.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace qv::shell::gtk {

// Registers the bridge operations that drag a window and create, place, show, hide or close child
// web views. Each handler finds its window or child by label when the call arrives, then either
// rejects with a reason or acts and resolves with null. They capture the shell as a plain pointer,
// so none may run after it is destroyed, and bridge_ must be set before this is called.
void GtkShell::add_builtin_operations() {
  auto self = this;
  // Takes no label argument: the window dragged is the one the call came from.
  bridge_->add_operation("plugin:window|start_dragging", [self](PluginCall call) {
    auto it = self->windows_.find(call.caller.window_label);
    if (it == self->windows_.end()) return call.responder.reject("window not found");
    it->second->begin_move_drag();
    call.responder.resolve(nullptr);
  });

  auto read_label = [](const PluginCall& call) { return call.text("label"); };
  auto child_of = [self](const PluginCall& call, const std::string& label) -> WebViewHost* {
    WebViewHost* v = self->find_child_view(label);
    return v;
  };

  bridge_->add_operation("plugin:webview|create_webview", [self](PluginCall call) {
    // The first check knows windows only; the second counts children and windows together, as they
    // share one set of labels.
    ChildWebviewPlaces places{
        [self](std::string_view label) { return self->windows_.find(label) != self->windows_.end(); },
        [self](std::string_view label) {
          return self->find_child_view(label) != nullptr || self->windows_.find(label) != self->windows_.end();
        }};
    auto view = read_create_webview(call, places);
    if (!view) return call.responder.reject(view.error());
    // Used without an end check, so this relies on read_create_webview to refuse a window label
    // that is not in windows_.
    auto it = self->windows_.find(view->window_label);
    auto created = it->second->add_child(view->label, view->url, view->x, view->y, view->width, view->height, view->focus);
    if (!created) return call.responder.reject(created.error());
    call.responder.resolve(nullptr);
  });

  // Wraps a reader into a handler, so position and size share one lookup and one place_child call.
  // The reader is given the existence check, and the lookup after it depends on that check having
  // passed.
  auto placement = [self](auto read) {
    return [self, read](PluginCall call) {
      auto p = read(call, [self](std::string_view label) { return self->find_child_view(label) != nullptr; });
      if (!p) return call.responder.reject(p.error());
      WebViewHost* v = self->find_child_view(p->label);
      v->window().place_child(*v, p->position, p->size);
      call.responder.resolve(nullptr);
    };
  };
  bridge_->add_operation("plugin:webview|set_webview_position", placement(read_webview_position));
  bridge_->add_operation("plugin:webview|set_webview_size", placement(read_webview_size));

  // The flag is fixed at registration, giving two handlers that differ only in what they pass to
  // set_child_visible.
  auto visibility = [self, read_label, child_of](bool show) {
    return [self, read_label, child_of, show](PluginCall call) {
      auto label = read_label(call);
      if (!label) return call.responder.reject(label.error());
      WebViewHost* v = child_of(call, *label);
      if (!v) return call.responder.reject("webview not found");
      v->window().set_child_visible(*v, show);
      call.responder.resolve(nullptr);
    };
  };
  bridge_->add_operation("plugin:webview|webview_show", visibility(true));
  bridge_->add_operation("plugin:webview|webview_hide", visibility(false));

  bridge_->add_operation("plugin:webview|webview_close", [self, read_label, child_of](PluginCall call) {
    auto label = read_label(call);
    if (!label) return call.responder.reject(label.error());
    WebViewHost* v = child_of(call, *label);
    if (!v) return call.responder.reject("webview not found");
    // Answer first: the calling page may be the one that goes away.
    call.responder.resolve(nullptr);
    v->window().remove_child(*label);
  });
}

}  // namespace qv::shell::gtk
