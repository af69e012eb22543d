// The application: GtkApplication (single instance over D-Bus), the web context with the local
// scheme, the bridge endpoints, events into pages, the event loop and the clean-up.
#include <gio/gio.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "runtime/runtime.hpp"
#include "shell/child_webviews.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/navigation.hpp"


namespace qv::shell::gtk {
namespace {

constexpr const char* kProgramName = "quenvara-assistant";

bool automation_requested() {
  const char* v = std::getenv("QUENVARA_AUTOMATION");
  return v != nullptr && std::string_view(v) == "1";
}

// Carries a pending scheme request to its answer on the main thread. A request whose answer
// never comes (its responder dropped) is answered with an error rather than left hanging.
class PendingRequest {
  static bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

 public:
  explicit PendingRequest(WebKitURISchemeRequest* r) : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() {
    WebKitURISchemeRequest* r = request_;
    if (!answered_) {
      post_to_main([r] {
        finish_json(r, false, json::Json("the request was dropped without an answer"));
        g_object_unref(r);
      });
    } else if (on_main_thread()) {
      g_object_unref(r);
    } else {
      post_to_main([r] { g_object_unref(r); });
    }
  }
  // The answer's value keeps its members in the order the command wrote them.
  void answer(bool ok, const json::Ordered& value) {
    answered_ = true;
    WebKitURISchemeRequest* r = request_;
    if (on_main_thread()) {
      // A command answered within the call (most do): finish now, with the request still held.
      finish_text(r, ok, answer_json(value));
      return;
    }
    g_object_ref(r);
    post_to_main([r, ok, v = answer_json(value)] {
      finish_text(r, ok, v);
      g_object_unref(r);
    });
  }

  static void finish_json(WebKitURISchemeRequest* r, bool ok, const json::Json& value) {
    finish_text(r, ok, json::dump_compact(value));
  }
  // A bridge answer: the plain finish call, no status line or headers to build and carry.
  static void finish_text(WebKitURISchemeRequest* r, bool ok, std::string_view value_json) {
    constexpr std::string_view kOk = "{\"ok\":true,\"value\":";
    constexpr std::string_view kFailed = "{\"ok\":false,\"value\":";
    const std::string_view head = ok ? kOk : kFailed;
    const std::size_t size = head.size() + value_json.size() + 1;
    auto* body = static_cast<char*>(g_malloc(size));
    std::memcpy(body, head.data(), head.size());
    std::memcpy(body + head.size(), value_json.data(), value_json.size());
    body[size - 1] = '}';
    GInputStream* stream = g_memory_input_stream_new_from_data(body, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(r, stream, static_cast<gint64>(size), "application/json; charset=utf-8");
    g_object_unref(stream);
  }

  // A stream that owns its bytes.
  static GInputStream* body_stream(std::string body) {
    auto* copy = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    return stream;
  }

  static void finish(WebKitURISchemeRequest* r, guint status, const char* type, std::string body) {
    const auto size = static_cast<gint64>(body.size());
    GInputStream* stream = body_stream(std::move(body));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(r, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

 private:
  WebKitURISchemeRequest* request_;
  bool answered_ = false;
};

// Pages are told about events and channel messages by a call into the bridge client of the
// interface (ui/src/bridge), and only while they still show the page that asked for them.
class ScriptSink : public PageSink {
 public:
  explicit ScriptSink(std::weak_ptr<GtkShell> shell) : shell_(std::move(shell)) {}
  void deliver_event(PageRef page, std::uint64_t handler, std::string json) override {
    deliver(page, "event", handler, std::move(json));
  }
  void deliver_channel(PageRef page, std::uint64_t channel, std::string json) override {
    deliver(page, "channel", channel, std::move(json));
  }

 private:
  void deliver(PageRef page, const char* kind, std::uint64_t id, std::string json) {
    post_to_main([shell = shell_, page, kind, id, json = std::move(json)] {
      auto s = shell.lock();
      if (!s) return;
      WebViewHost* view = s->find_view(page.view);
      if (view == nullptr || !(view->page() == page) || !view->shows_local_page()) return;
      view->run_script(std::string("window.__qvBridge&&window.__qvBridge.") + kind + "(" + std::to_string(id) + "," +
                       json + ")");
    });
  }
  std::weak_ptr<GtkShell> shell_;
};

// Reads the request's body into `body` (emptied first), stopping once it holds more than
// kMaxBridgeBody bytes: the bridge refuses such a body.
Status read_body(WebKitURISchemeRequest* r, std::string& body) {
  body.clear();
  GInputStream* in = webkit_uri_scheme_request_get_http_body(r);
  if (in == nullptr) return {};
  char buf[16384];
  while (body.size() <= kMaxBridgeBody) {
    GError* error = nullptr;
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, &error);
    if (n < 0) {
      std::string msg = error ? error->message : "read failed";
      if (error) g_error_free(error);
      g_object_unref(in);
      return err(msg);
    }
    if (n == 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(in);
  return {};
}

}  // namespace

void post_to_main(std::function<void()> f) {
  auto* heap = new std::function<void()>(std::move(f));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

GtkShell::GtkShell(BuilderSettings settings, config::AppContext context)
    : settings_(std::move(settings)), ctx_(std::move(context)) {}

GtkShell::~GtkShell() { clean_up(); }

Status GtkShell::initialise() {
  automation_ = automation_requested();
  g_set_prgname(kProgramName);
  g_set_application_name(ctx_.config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return err(std::string("cannot open the display") + (display && *display ? std::string(" ") + display : " (DISPLAY is not set)"));
  }
  // GTK takes the user's locale; numbers are read and written in the C locale throughout.
  setlocale(LC_NUMERIC, "C");

  // Built-in facilities: the web context serving our pages, the bridge, events, protection.
  context_ = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, std::string(kLocalScheme).c_str(), &GtkShell::scheme_callback,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::automation_started), this);
  }
  sink_ = std::make_shared<ScriptSink>(weak_from_this());
  bridge_ = std::make_unique<Bridge>(ctx_.capabilities, settings_.invoke_handler, sink_);
  events_ = std::make_shared<EventBus>(sink_);
  add_event_operations(*bridge_, events_);
  add_builtin_operations();
  protector_ = std::make_unique<TextProtector>(token_key_stores());

  // Plugins, in registration order.
  bool single_instance = false;
  for (const Plugin& p : settings_.plugins) {
    if (p.on_second_instance) single_instance = true;
  }
  gapp_ = gtk_application_new(ctx_.config.identifier.c_str(),
                              single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  g_signal_connect_swapped(gapp_, "activate", G_CALLBACK(+[](GtkShell* self) { self->on_activate(); }), this);
  for (const Plugin& p : settings_.plugins) {
    if (p.on_second_instance) {
      GError* error = nullptr;
      if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
        std::string msg = std::string("single instance: ") + (error ? error->message : "registration failed");
        if (error) g_error_free(error);
        return err(msg);
      }
      if (g_application_get_is_remote(G_APPLICATION(gapp_))) {
        // Another instance runs: hand over to it and end here, before any window exists.
        g_application_activate(G_APPLICATION(gapp_));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp_))) {
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        runtime::end_process(0);
      }
    }
    if (p.intercept_links) intercept_links_ = true;
    for (const auto& [name, op] : p.operations) bridge_->add_operation(name, op);
  }
  compositing_ = choose_compositing(probe_gpu());
  return {};
}

Result<int> GtkShell::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  g_application_hold(G_APPLICATION(gapp_));
  g_application_run(G_APPLICATION(gapp_), 0, nullptr);
  if (setup_error_) {
    clean_up();
    return *setup_error_;
  }
  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::Exit;
  exit_event.exit_code = exit_code_;
  send_run_event(exit_event);
  clean_up();
  if (restart_) {
    // The new image takes over this process; its bus connection, and so the instance name,
    // went away with the old one's close-on-exec descriptors.
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      char* argv[] = {path, nullptr};
      execv(path, argv);
    }
  }
  return exit_code_;
}

void GtkShell::on_activate() {
  if (activated_) {
    for (const Plugin& p : settings_.plugins) {
      if (p.on_second_instance) p.on_second_instance(*this, {}, {});
    }
    return;
  }
  activated_ = true;
  if (auto s = create_configured_windows(); !s) {
    setup_error_ = s.take_error();
    g_application_quit(G_APPLICATION(gapp_));
    return;
  }
  for (const Plugin& p : settings_.plugins) {
    if (!p.setup) continue;
    if (auto s = p.setup(*this); !s) {
      setup_error_ = s.take_error();
      g_application_quit(G_APPLICATION(gapp_));
      return;
    }
  }
  if (settings_.setup) {
    if (auto s = settings_.setup(*this); !s) {
      setup_error_ = s.take_error();
      g_application_quit(G_APPLICATION(gapp_));
      return;
    }
  }
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  send_run_event(ready);
}

Status GtkShell::create_configured_windows() {
  for (const auto& w : ctx_.config.windows) {
    if (!w.create || windows_.count(w.label)) continue;
    WindowOptions o;
    o.config = w;
    auto created = create_window(o);
    if (!created) return created.take_error();
  }
  return {};
}

void GtkShell::send_run_event(RunEvent& event) {
  if (on_event_) on_event_(*this, event);
}

bool GtkShell::close_requested(const std::string& label) {
  RunEvent e;
  e.kind = RunEvent::Kind::WindowCloseRequested;
  e.window_label = label;
  send_run_event(e);
  return e.close_prevented;
}

Window* GtkShell::get_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

Result<Window*> GtkShell::create_window(const WindowOptions& options) {
  const std::string& label = options.config.label;
  if (label.empty()) return err("a window needs a label");
  if (windows_.count(label) || find_child_view(label)) return err("a window with label `" + label + "` already exists");
  const bool controlled = automation_ && label == config::kMainWindowLabel;
  auto host = std::make_unique<WindowHost>(*this, options, controlled);
  Window* w = host.get();
  windows_.emplace(label, std::move(host));
  return w;
}

void GtkShell::window_destroyed(WindowHost* window) {
  std::string label = window->label();
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second.get() != window) return;
  auto owned = std::move(it->second);
  windows_.erase(it);
  owned->forget_widgets();
  RunEvent e;
  e.kind = RunEvent::Kind::WindowDestroyed;
  e.window_label = label;
  send_run_event(e);
  // Destroy the host after GTK's own destroy handlers have finished with its widgets.
  auto* raw = owned.release();
  post_to_main([raw] { delete raw; });
}

std::optional<MonitorInfo> GtkShell::primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (m == nullptr) m = gdk_display_get_monitor_at_point(display, 0, 0);
  if (m == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(m, &area);
  const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  // GTK works in logical pixels; the monitor's work area is reported in physical ones.
  return MonitorInfo{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                     static_cast<double>(scale)};
}

Status GtkShell::emit(std::string_view event, const json::Json& payload) { return events_->emit(event, payload); }

Status GtkShell::emit_to(std::string_view label, std::string_view event, const json::Json& payload) {
  return events_->emit_to(label, event, payload);
}

Status GtkShell::create_tray(TrayOptions options) {
  auto tray = Tray::create(*this, std::move(options), G_APPLICATION(gapp_), automation_);
  if (!tray) return tray.take_error();
  tray_ = std::move(*tray);
  return {};
}

Status GtkShell::open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string msg = "Failed to open " + url + ": " + (error ? error->message : "no default program");
    if (error) g_error_free(error);
    return err(msg);
  }
  return {};
}

void GtkShell::post(std::function<void()> task) {
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        (*owned)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)));
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  RunEvent e;
  e.kind = RunEvent::Kind::ExitRequested;
  e.exit_code = code;
  send_run_event(e);  // an exit request is never refused
  if (gapp_) g_application_quit(G_APPLICATION(gapp_));
}

void GtkShell::restart() {
  restart_ = true;
  exit(0);
}

void GtkShell::register_view(WebViewHost* view) { views_[view->id()] = view; }

void GtkShell::unregister_view(WebViewHost* view) {
  views_.erase(view->id());
  if (events_) events_->forget_view(view->id());
}

WebViewHost* GtkShell::find_view(std::uint64_t id) const {
  auto it = views_.find(id);
  return it == views_.end() ? nullptr : it->second;
}

WebViewHost* GtkShell::find_view(WebKitWebView* view) const {
  for (const auto& [id, v] : views_)
    if (v->view() == view) return v;
  return nullptr;
}

WebViewHost* GtkShell::find_child_view(std::string_view label) const {
  for (const auto& [id, v] : views_)
    if (v->child() && v->label() == label) return v;
  return nullptr;
}

void GtkShell::clean_up() {
  tray_.reset();
  // Destroying a window runs its destroy handler, which takes it out of windows_.
  while (!windows_.empty()) {
    auto it = windows_.begin();
    auto owned = std::move(it->second);
    windows_.erase(it);
    if (GtkWindow* w = owned->gtk_window()) gtk_widget_destroy(GTK_WIDGET(w));
  }
  if (gapp_) {
    g_application_release(G_APPLICATION(gapp_));
    g_object_unref(gapp_);
    gapp_ = nullptr;
  }
}

// --- The local scheme: the embedded assets, and the bridge under /__bridge/ ---

void GtkShell::scheme_callback(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->handle_scheme_request(request);
}

void GtkShell::handle_scheme_request(WebKitURISchemeRequest* request) {
  const char* path_c = webkit_uri_scheme_request_get_path(request);
  std::string_view path = path_c ? path_c : "/";
  const char* method_c = webkit_uri_scheme_request_get_http_method(request);
  std::string_view method = method_c ? method_c : "GET";
  WebViewHost* caller = find_view(webkit_uri_scheme_request_get_web_view(request));
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only our own host serves anything.
  if (uri == nullptr || !request_check_(uri)) {
    PendingRequest::finish(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  if (path.substr(0, kBridgePrefix.size()) == kBridgePrefix) {
    handle_bridge_request(request, method_c, caller, path.substr(kBridgePrefix.size()));
    return;
  }
  if (method != "GET" && method != "HEAD") {
    PendingRequest::finish(request, 405, "text/plain; charset=utf-8", "method not allowed");
    return;
  }
  auto asset = config::resolve_asset(ctx_.assets, path);
  if (!asset) {
    PendingRequest::finish(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  PendingRequest::finish(request, 200, asset->content_type.c_str(),
                         std::string(asset->bytes.begin(), asset->bytes.end()));
}

void GtkShell::handle_bridge_request(WebKitURISchemeRequest* request, const char* method, WebViewHost* caller,
                                     std::string_view endpoint) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const auto header = [headers](std::string_view name) -> std::optional<std::string_view> {
    const char* value = headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
  BridgeRequest facts;
  facts.endpoint = endpoint;
  facts.method = method ? method : "";
  facts.bridge_header = header(kBridgeHeader);
  facts.origin = header("Origin");
  if (caller) {
    facts.caller = BridgeCallerView{caller->window().label(), caller->label(), caller->page(), caller->shows_local_page()};
  }
  BridgeOutcome outcome;
  {
    // One buffer for every body, as calls come one at a time; a large one's memory goes after.
    std::string& body = bridge_body_;
    struct Trim {
      std::string& body;
      ~Trim() {
        if (body.capacity() > 64 * 1024) std::string().swap(body);
      }
    } trim{body};
    facts.read_body = [request, &body]() -> Result<std::string_view> {
      if (auto read = read_body(request, body); !read) return read.take_error();
      return std::string_view(body);
    };
    outcome = decide_bridge_request(facts);
  }

  if (auto* refusal = std::get_if<BridgeRefusal>(&outcome)) {
    PendingRequest::finish(request, refusal->status, std::string(refusal->content_type).c_str(),
                           std::string(refusal->body));
    return;
  }
  if (auto* failure = std::get_if<BridgeFailure>(&outcome)) {
    PendingRequest::finish_json(request, false, json::Json(std::move(failure->text)));
    return;
  }
  auto pending = std::make_shared<PendingRequest>(request);
  command::Responder responder([pending](command::Answer a) { pending->answer(a.ok, a.value); });
  if (auto* call = std::get_if<BridgeInvoke>(&outcome)) {
    bridge_->handle(std::move(call->cmd), std::move(call->args), std::move(call->caller), this, responder);
  } else {
    // The protector lives as long as the shell, which the blocking task keeps.
    run_protection(std::shared_ptr<TextProtector>(shared_from_this(), protector_.get()),
                   std::get<BridgeProtect>(std::move(outcome)), responder);
  }
}

// --- Automation (WebDriver), allowed only with QUENVARA_AUTOMATION=1 ---

void GtkShell::automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProgramName);
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::automation_create_view), self);
}

WebKitWebView* GtkShell::automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkShell*>(self)->automation_view();
}

WebKitWebView* GtkShell::automation_view() {
  if (!windows_.count(config::kMainWindowLabel)) (void)create_configured_windows();
  auto it = windows_.find(config::kMainWindowLabel);
  return it == windows_.end() ? nullptr : it->second->content().view();
}

// --- Operations of the shell's own: windows and child web views ---

void GtkShell::add_builtin_operations() {
  auto self = this;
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
    ChildWebviewPlaces places{
        [self](std::string_view label) { return self->windows_.find(label) != self->windows_.end(); },
        [self](std::string_view label) {
          return self->find_child_view(label) != nullptr || self->windows_.find(label) != self->windows_.end();
        }};
    auto view = read_create_webview(call, places);
    if (!view) return call.responder.reject(view.error());
    auto it = self->windows_.find(view->window_label);
    auto created = it->second->add_child(view->label, view->url, view->x, view->y, view->width, view->height, view->focus);
    if (!created) return call.responder.reject(created.error());
    call.responder.resolve(nullptr);
  });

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

  auto visibility = [self, read_label, child_of](bool show) {
    return [self, read_label, child_of, show](PluginCall call) {
      auto label = read_label(call);
      if (!label) return call.responder.reject(label.error());
      WebViewHost* v = child_of(call, *label);
      if (!v) return call.responder.reject("webview not found");
      if (show) {
        gtk_widget_show(v->widget());
      } else {
        gtk_widget_hide(v->widget());
      }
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

// --- The backend's half of Builder::build ---

}  // namespace qv::shell::gtk

namespace qv::shell {

Result<std::unique_ptr<Application>> build_application(BuilderSettings settings, config::AppContext context) {
  auto shell = std::make_shared<gtk::GtkShell>(std::move(settings), std::move(context));
  if (auto s = shell->initialise(); !s) return s.take_error();
  // The application owns the shell; shared ownership lets late deliveries find it gone safely.
  struct Owner : Application {
    std::shared_ptr<gtk::GtkShell> shell;
    Result<int> run(RunEventHandler on_event) override { return shell->run(std::move(on_event)); }
  };
  auto owner = std::make_unique<Owner>();
  owner->shell = std::move(shell);
  return std::unique_ptr<Application>(std::move(owner));
}

}  // namespace qv::shell
