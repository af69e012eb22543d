// Windows and web views: creation from settings, child views inside a window, and the facts of
// every navigation for shell/navigation.hpp, whose verdict is carried out here.
#include <cmath>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/navigation.hpp"

namespace qv::shell::gtk {
namespace {

// Builds GTK windows and the WebKit views in them, and turns WebKit's signals into decisions. Each
// WindowHost holds an overlay with the window's own page at the bottom and child views placed
// above it. A WebViewHost passes itself as the data of its signal handlers, so it must disconnect
// them before it goes. Load events keep a few flags up to date, and the navigation check and the
// recovery after a lost web process read them. Views are released before their window, and a view
// removed on its own is deleted on a later turn of the main loop.
int px(double logical) { return static_cast<int>(std::lround(std::max(0.0, logical))); }

// A child view whose first page has not loaded by then shows all the same (what it has drawn).
constexpr guint kRevealAfterMs = 3000;

// The caller owns the returned pixbuf. Null means the pixel data does not fit the stated size, and
// the window then simply gets no icon.
GdkPixbuf* icon_pixbuf(const config::Icon& icon) {
  // Four bytes a pixel with no padding between rows: 32 x 32 needs exactly 4096 bytes. The check
  // matters because GdkPixbuf reads rows by width and height.
  if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.width <= 0) return nullptr;
  // The pixels are static data that outlives the pixbuf; copy to be independent of it anyway.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  // The pixbuf holds its own reference to the bytes; this drops only ours.
  g_bytes_unref(bytes);
  return pb;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// WebViewHost

WebViewHost::WebViewHost(GtkShell& shell, WindowHost& window, std::string label, bool child, bool automation,
                         bool transparent)
    : shell_(shell), window_(window), label_(std::move(label)), child_(child), id_(shell.next_view_id()) {
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE, "enable-javascript", TRUE, "javascript-can-access-clipboard", TRUE,
      "enable-back-forward-navigation-gestures", FALSE, "enable-write-console-messages-to-stdout", FALSE, nullptr);
  // A transparent view keeps WebKit's compositing: without it, parts of the page that turn
  // transparent keep what was drawn there before (WebKitGTK 2.50).
  if (shell.compositing() == Compositing::Never && !transparent) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  // The web context and the automation flag can be given only at construction, hence g_object_new
  // with properties and no setters afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "settings", settings,
                                       "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // Takes over the floating reference, so the widget stays valid after its container lets go of
  // it, until the destructor releases it.
  g_object_ref_sink(view_);
  g_object_set_data(G_OBJECT(view_), "qv-view-id", GSIZE_TO_POINTER(id_));
  // Our pages learn where they are shown (window and web view labels) before their scripts run.
  {
    json::Json labels = {{"window", window.label()}, {"webview", label_}};
    // The JSON text doubles as a JavaScript literal, with quotes in labels already escaped. A
    // property defined this way cannot be reassigned, and the freeze keeps its fields fixed as
    // well.
    const std::string source = "Object.defineProperty(window,'__qvLabels',{value:Object.freeze(" +
                               json::dump_compact(labels) + ")});";
    const std::string pattern = std::string(kLocalOrigin) + "/*";
    const gchar* allow[] = {pattern.c_str(), nullptr};
    // Limited to the top frame and to addresses under the local origin, so remote pages and
    // embedded frames do not get the labels.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
  }
  // Files dropped on the window are not taken: no navigation to them, no upload by drop.
  gtk_drag_dest_unset(GTK_WIDGET(view_));
  // Each handler gets this as its data, and the destructor finds them again by that pointer. A
  // handler connected with other data would outlive the host.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebViewHost::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebViewHost::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&WebViewHost::on_load_failed), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&WebViewHost::on_button_press), this);
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&WebViewHost::on_zoom_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&WebViewHost::on_web_process_terminated), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(&WebViewHost::on_permission_request), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&WebViewHost::on_context_menu), this);
  g_signal_connect(view_, "create", G_CALLBACK(&WebViewHost::on_create), this);
  g_signal_connect(view_, "close", G_CALLBACK(&WebViewHost::on_close), this);
  shell_.register_view(this);
}

WebViewHost::~WebViewHost() {
  // The timer carries a bare pointer to this object and would otherwise fire after it is gone.
  if (reveal_timer_ != 0) g_source_remove(reveal_timer_);
  shell_.unregister_view(this);
  if (view_) {
    // The container may still hold a reference and keep the widget alive after the unref, so its
    // signals must be cut off first.
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
}

std::string WebViewHost::uri() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

bool WebViewHost::shows_local_page() const {
  const char* u = webkit_web_view_get_uri(view_);
  // WebKit gives null before anything was loaded; the check then gets an empty string.
  return page_check_(u ? u : "");
}

void WebViewHost::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void WebViewHost::hold_until_loaded() {
  // Until its first paint a view shows a blank in its background colour; transparent, it lets the
  // window's page (the loading state under it) show instead.
  gtk_widget_set_opacity(widget(), 0.0);
  // Whichever comes first shows the view: a finished load, a failed load, the end of the web
  // process or this timer. A nonzero reveal_timer_ is what marks the view as still held.
  reveal_timer_ = g_timeout_add(kRevealAfterMs, [](gpointer self) -> gboolean {
    auto* v = static_cast<WebViewHost*>(self);
    // Returning G_SOURCE_REMOVE ends the source, so its id must be forgotten here; reveal() or the
    // destructor would otherwise remove an id that no longer exists.
    v->reveal_timer_ = 0;
    gtk_widget_set_opacity(v->widget(), 1.0);
    return G_SOURCE_REMOVE;
  }, this);
}

void WebViewHost::reveal() {
  if (reveal_timer_ == 0) return;  // shown already
  g_source_remove(reveal_timer_);
  reveal_timer_ = 0;
  gtk_widget_set_opacity(widget(), 1.0);
}

void WebViewHost::run_script(const std::string& script) {
  // Runs in the page's own script world and does not wait. With no callback, the script's result
  // and its errors are dropped.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean WebViewHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer self) {
  return static_cast<WebViewHost*>(self)->decide_navigation(decision, type);
}

// Collects what WebKit knows about the request and carries out the verdict. TRUE means the
// decision was settled here, FALSE leaves it to WebKit's default handling.
gboolean WebViewHost::decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  NavigationFacts facts;
  std::string url;
  // A response has no click or modifier data, and an action has no content type yet, so each
  // branch fills only its own facts and the rest keep their defaults.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* target = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    url = target ? target : "";
    facts.response = true;
    facts.type_shown = webkit_response_policy_decision_is_mime_type_supported(response);
    facts.main_resource = webkit_response_policy_decision_is_main_frame_main_resource(response);
  } else {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    url = target ? target : "";
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    // This asks about the address of the view itself, not about the target in url.
    facts.on_remote_page = is_remote_page(uri());
    facts.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    facts.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    facts.mouse_button = webkit_navigation_action_get_mouse_button(action);
    facts.ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
    facts.shift = (modifiers & GDK_SHIFT_MASK) != 0;
    facts.alt = (modifiers & GDK_MOD1_MASK) != 0;
    // Super counts as Meta, since keyboards and layouts differ in which of the two they report.
    facts.meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  }
  facts.url = url;
  // Only the window's own page is confined; child views are not.
  facts.confined = !child_;
  facts.failure_page_loading = failure_loading_;
  facts.intercept_links = shell_.intercept_links();
  facts.plugins = shell_.plugins();
  facts.app = &shell_;
  facts.window_label = window_.label();
  facts.webview_label = label_;
  switch (navigation_verdict(facts)) {
    case NavigationVerdict::Default:
      return FALSE;
    case NavigationVerdict::OpenExternally:
      // The view must drop the request as well, or the address would open both here and in the
      // outside program.
      webkit_policy_decision_ignore(decision);
      (void)shell_.open_with_default_handler(url);
      return TRUE;
    case NavigationVerdict::Cancel:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      return TRUE;
  }
  return FALSE;
}

// Usual order: started, perhaps redirected, committed, finished. Committed is the point where the
// new page replaces the old one.
void WebViewHost::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* v = static_cast<WebViewHost*>(self);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // Stays true only until the commit, so it means "on the way to a page" and not "still
      // fetching parts of it".
      v->loading_ = true;
      v->reload_limit_.load_started();
      break;
    case WEBKIT_LOAD_COMMITTED:
      // A new page: what the old one subscribed to goes with it.
      ++v->generation_;
      v->shell_.events().forget_page(v->page());
      // The commit ends a reload of ours as well as the loading of a failure page, so later
      // navigations are judged as ordinary ones.
      v->loading_ = v->reloading_ = v->failure_loading_ = false;
      // From now on, losing the process during a load can count as leaving a page; before the
      // first commit there was none to leave.
      v->shown_page_ = true;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_FINISHED:
      v->loading_ = false;
      v->reveal();
      break;
  }
}

gboolean WebViewHost::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  auto* v = static_cast<WebViewHost*>(self);
  // A load that fails before its commit never reaches the branch that clears these flags, so they
  // are cleared here too.
  v->loading_ = v->reloading_ = false;
  v->reveal();
  return FALSE;  // WebKit's own error page, as before
}

gboolean WebViewHost::on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* v = static_cast<WebViewHost*>(self);
  // GDK reports a double click as an extra event of another type; only plain presses are kept.
  // begin_move_drag() needs the root coordinates and the time later.
  if (e->type == GDK_BUTTON_PRESS) v->last_press = Press{e->button, e->x_root, e->y_root, e->time};
  // FALSE passes the press on, so the page still receives it.
  return FALSE;
}

void WebViewHost::on_zoom_changed(GObject* obj, GParamSpec*, gpointer) {
  // Zooming is off: whatever changed it (keys, wheel, gesture), the page stays at 100 %.
  auto* view = WEBKIT_WEB_VIEW(obj);
  // Setting the level raises this signal again; the comparison makes that second call do nothing,
  // which ends the loop.
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void WebViewHost::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self) {
  // The page's process went away (crash, memory, or WebKit ending it for an address it may not
  // load): show the page again rather than a blank view, within the limit; past it, or when
  // the process ended on the way to another page, a failure page instead of a reload loop.
  auto* v = static_cast<WebViewHost*>(self);
  // A child view still held back would otherwise stay invisible until its timer runs out.
  v->reveal();
  // Example: a link is followed from a shown page and the process ends before the commit, so
  // loading_ and shown_page_ are true, reloading_ is false and leaving_page is true. During a very
  // first load shown_page_ is false, and during our own reload reloading_ is true, so both give
  // false.
  const ProcessEnd end{.by_api = reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API,
                       .leaving_page = v->loading_ && v->shown_page_ && !v->reloading_};
  // Cleared only after end has been built, because leaving_page reads it.
  v->loading_ = false;
  switch (v->reload_limit_.after(end)) {
    case AfterProcessEnd::Reload:
      // Set before the reload starts, so that another process end on the way is not taken for
      // leaving the page.
      v->reloading_ = true;
      webkit_web_view_reload(view);
      break;
    case AfterProcessEnd::ShowFailure:
      v->reloading_ = false;
      // Must be set before the load, since decide_navigation() passes it on as a fact while the
      // failure page is coming in; the commit clears it.
      v->failure_loading_ = true;
      webkit_web_view_load_html(view, failure_page(v->reload_limit_.failure()).c_str(), "about:blank");
      break;
    case AfterProcessEnd::Nothing:
      break;
  }
}

// Refuses every request from a page, such as camera, location or notifications. TRUE tells WebKit
// that it has been answered.
gboolean WebViewHost::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean WebViewHost::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                      gpointer) {
  // Keep the editing and copying entries; drop those that open or save elsewhere.
  GList* items = webkit_context_menu_get_items(menu);
  // Collected first and removed afterwards, because removing an item while walking the menu's own
  // list would change the list under the loop.
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* l = items; l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        drop.push_back(item);
        break;
      default:
        break;
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // TRUE keeps WebKit from showing the menu.
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu
}

// A request for a new window that was not stopped by the navigation verdict ends here: with null,
// WebKit opens nothing.
GtkWidget* WebViewHost::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // no pop-up windows
}

void WebViewHost::on_close(WebKitWebView*, gpointer self) {
  // A window's own page asks to close it: the same request as the window's close button. A
  // child view's page cannot close the view; the interface does that.
  auto* v = static_cast<WebViewHost*>(self);
  // Put off to a later turn, because closing could destroy the view inside its own signal. The
  // window may be gone by then, so only its label is kept and looked up again, and a missing
  // window means nothing happens.
  if (!v->child_) post_to_main([shell = &v->shell_, label = v->window_.label()] {
    if (auto* w = dynamic_cast<WindowHost*>(shell->get_window(label))) w->request_close();
  });
}

// ---------------------------------------------------------------------------------------------
// WindowHost

WindowHost::WindowHost(GtkShell& shell, const WindowOptions& options, bool automation)
    : shell_(shell), label_(options.config.label) {
  const config::WindowConfig& c = options.config;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Our own reference keeps window_ a valid object even after GTK has destroyed the window, until
  // the destructor lets go.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, c.title.c_str());
  gtk_window_set_default_size(window_, px(c.inner_size.width), px(c.inner_size.height));
  // GTK reads only the fields whose hint bit is set. With a minimum alone, the maximum stays 0 in
  // the structure and is ignored.
  if (c.min_inner_size || c.max_inner_size) {
    GdkGeometry geometry{};
    int hints = 0;
    if (c.min_inner_size) {
      geometry.min_width = px(c.min_inner_size->width);
      geometry.min_height = px(c.min_inner_size->height);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (c.max_inner_size) {
      geometry.max_width = px(c.max_inner_size->width);
      geometry.max_height = px(c.max_inner_size->height);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  if (!c.resizable) {
    // A fixed size: GTK would shrink a non-resizable window to its content's natural size.
    gtk_widget_set_size_request(GTK_WIDGET(window_), px(c.inner_size.width), px(c.inner_size.height));
  }
  gtk_window_set_resizable(window_, c.resizable);
  gtk_window_set_decorated(window_, c.decorations);
  gtk_window_set_deletable(window_, c.closable);
  gtk_window_set_keep_above(window_, c.always_on_top);
  gtk_window_set_keep_below(window_, c.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window_, c.skip_taskbar);
  gtk_window_set_skip_pager_hint(window_, c.skip_taskbar);
  gtk_window_set_focus_on_map(window_, c.focus);
  gtk_window_set_accept_focus(window_, c.focusable);
  if (c.visible_on_all_workspaces) gtk_window_stick(window_);
  if (GdkPixbuf* icon = icon_pixbuf(shell.app_context().default_window_icon)) {
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  if (c.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    // The visual has to be chosen before the window is realized. A screen without an RGBA visual
    // gives null, and the window keeps its default one.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
  }
  // px() turns negative values into 0, so a position of -20, 35.6 becomes 0, 36.
  if (options.position) gtk_window_move(window_, px(options.position->x), px(options.position->y));

  // The window's own page becomes the overlay's main child and fills it; views from add_child()
  // are stacked above.
  overlay_ = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(overlay_));
  content_ = std::make_unique<WebViewHost>(shell, *this, label_, /*child=*/false, automation, c.transparent);
  if (c.transparent) {
    // The visual above makes only the window able to be transparent; the web view paints its own
    // background, which needs alpha 0 too.
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(content_->view(), &clear);
  }
  gtk_container_add(GTK_CONTAINER(overlay_), content_->widget());

  // delete-event asks whether the window may close, destroy reports that it is going. Only the
  // first can be refused.
  g_signal_connect(window_, "delete-event", G_CALLBACK(&WindowHost::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WindowHost::on_destroy), this);
  content_->load(local_url(c.url));
  // Shows the overlay and its contents but not the window, whose visibility is decided separately
  // below.
  gtk_widget_show_all(GTK_WIDGET(overlay_));
  if (c.visible) {
    if (c.focus) {
      // Presenting also raises the window and asks for focus, so a window that should not take
      // focus is merely shown.
      gtk_window_present(window_);
    } else {
      gtk_widget_show(GTK_WIDGET(window_));
    }
  }
}

WindowHost::~WindowHost() {
  // The views refer to this window and to its widgets, so they go first.
  children_.clear();
  content_.reset();
  if (window_) {
    // Without this, the destroy below would call on_destroy() and report to the shell a host that
    // is already being destructed.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    window_ = nullptr;
  }
}

void WindowHost::forget_widgets() {
  // The window is going: its views stop receiving anything at once.
  children_.clear();
  // content_ is null from here on, which is why the focus and drag methods check it. window_ stays
  // for the destructor.
  content_.reset();
}

Status WindowHost::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Status WindowHost::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

Status WindowHost::unminimize() {
  gtk_window_deiconify(window_);
  return {};
}

Status WindowHost::set_focus() {
  gtk_window_present(window_);
  if (content_) gtk_widget_grab_focus(content_->widget());
  return {};
}

void WindowHost::request_close() {
  // A true answer from the shell keeps the window open. Destroying it directly raises no
  // delete-event, so the question has to be asked here as well.
  if (!shell_.close_requested(label_)) gtk_widget_destroy(GTK_WIDGET(window_));
}

gboolean WindowHost::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<WindowHost*>(self);
  // TRUE stops GTK's default handling, which would destroy the window.
  return w->shell_.close_requested(w->label_) ? TRUE : FALSE;
}

void WindowHost::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<WindowHost*>(self);
  w->shell_.window_destroyed(w);
}

Result<WebViewHost*> WindowHost::add_child(const std::string& label, const std::string& url, double x, double y,
                                           double width, double height, bool focus) {
  auto child = std::make_unique<WebViewHost>(shell_, *this, label, /*child=*/true, /*automation=*/false,
                                             /*transparent=*/false);
  WebViewHost* raw = child.get();
  // With both alignments at the start, the margins set by place_child() act as x and y. The
  // default, fill, would stretch the view over the whole overlay.
  gtk_widget_set_halign(raw->widget(), GTK_ALIGN_START);
  gtk_widget_set_valign(raw->widget(), GTK_ALIGN_START);
  gtk_overlay_add_overlay(overlay_, raw->widget());
  children_.emplace(label, std::move(child));
  place_child(*raw, LogicalPosition{x, y}, config::LogicalSize{width, height});
  // Comes before the load and the show, so that no blank frame is seen. The view is then shown at
  // zero opacity and can load and draw meanwhile.
  raw->hold_until_loaded();
  raw->load(url);
  gtk_widget_show(raw->widget());
  if (focus) gtk_widget_grab_focus(raw->widget());
  return raw;
}

WebViewHost* WindowHost::child(std::string_view label) const {
  auto it = children_.find(label);
  return it == children_.end() ? nullptr : it->second.get();
}

// An absent position or size leaves that part as it is, so a view can be moved without resizing it
// and the other way round.
void WindowHost::place_child(WebViewHost& child, std::optional<LogicalPosition> position,
                             std::optional<config::LogicalSize> size) {
  if (position) {
    gtk_widget_set_margin_start(child.widget(), px(position->x));
    gtk_widget_set_margin_top(child.widget(), px(position->y));
  }
  // A side never falls below one pixel: a width of 0.4 rounds to 0 and becomes 1.
  if (size) gtk_widget_set_size_request(child.widget(), std::max(1, px(size->width)), std::max(1, px(size->height)));
  gtk_widget_queue_resize(GTK_WIDGET(overlay_));
}

void WindowHost::return_focus_from(WebViewHost& child) {
  GtkWidget* focus = gtk_window_get_focus(window_);
  // The focus may sit on a widget inside the view, so ancestors count too. Focus that is elsewhere
  // in the window is left alone.
  const bool had = focus != nullptr && (focus == child.widget() || gtk_widget_is_ancestor(focus, child.widget()));
  if (had && content_) gtk_widget_grab_focus(content_->widget());
}

void WindowHost::set_child_visible(WebViewHost& child, bool visible) {
  if (visible) {
    gtk_widget_show(child.widget());
    return;
  }
  // Done before hiding, while the focus can still be traced to this view; keyboard input then goes
  // on in the window's page.
  return_focus_from(child);
  gtk_widget_hide(child.widget());
}

// An unknown label does nothing. Otherwise the order matters: hand back the focus while the view
// is still in the window, take ownership before the map entry goes, then detach the widget.
void WindowHost::remove_child(std::string_view label) {
  auto it = children_.find(label);
  if (it == children_.end()) return;
  return_focus_from(*it->second);
  auto owned = std::move(it->second);
  children_.erase(it);
  // The overlay drops its reference here; the host's own keeps the widget alive until the delayed
  // delete.
  gtk_container_remove(GTK_CONTAINER(overlay_), owned->widget());
  // The view may still be in one of its own signal handlers: let go of it on the next turn.
  auto* raw = owned.release();
  post_to_main([raw] { delete raw; });
}

void WindowHost::begin_move_drag() {
  // The move starts from the press that the page is handling; pick the freshest of the window's
  // views.
  if (!content_) return;
  std::optional<WebViewHost::Press> press = content_->last_press;
  for (const auto& [l, c] : children_) {
    // Event times are in milliseconds, and the later one wins: with the page pressed at 5000 and a
    // child at 5200, the child's press is used.
    if (c->last_press && (!press || c->last_press->time > press->time)) press = c->last_press;
  }
  // The window manager needs a real press to start the move, so without one nothing happens.
  if (!press) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press->button), static_cast<gint>(press->x_root),
                             static_cast<gint>(press->y_root), press->time);
}

}  // namespace qv::shell::gtk
