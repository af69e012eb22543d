// The application's life cycle: GtkApplication (single instance over D-Bus), the web context,
// the windows, the event loop and the clean-up. The local scheme and the bridge endpoint are in
// scheme.cpp, automation in automation.cpp, the shell's own operations in operations.cpp.
#include <gio/gio.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "runtime/runtime.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/navigation.hpp"

namespace qv::shell::gtk {

// Runs `f` on the thread of the default main context. A caller that already owns that context has
// `f` run before this returns; from other threads it is queued for the loop.
void post_to_main(std::function<void()> f) {
  // The callback can carry only a plain pointer, so the function moves to the heap. The destroy
  // notifier frees it, which also covers a source that is dropped before it ran.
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

// The order counts: the bridge needs the sink, the event operations need the bridge and the bus,
// and plugins add their operations last, so one that reuses a built-in name replaces it.
Status GtkShell::initialise() {
  automation_ = automation_requested();
  g_set_prgname(kProgramName);
  g_set_application_name(ctx_.config.product_name.c_str());
  // Unlike gtk_init, this reports a missing display instead of ending the process, so the caller
  // gets an error to show.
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
  // Keeps WebKit from treating content of our scheme as insecure mixed content when a secure page
  // includes it.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::automation_started), this);
  }
  // weak_from_this works only once a shared_ptr owns the shell, which is why this is not done in
  // the constructor and why build_application uses make_shared.
  sink_ = make_script_sink(weak_from_this());
  bridge_ = std::make_unique<Bridge>(ctx_.capabilities, settings_.invoke_handler, sink_);
  events_ = std::make_shared<EventBus>(sink_);
  add_event_operations(*bridge_, events_);
  add_builtin_operations();
  protector_ = std::make_unique<TextProtector>(token_key_stores());
  // A protection request keeps the shell, and with it the protector, until it is answered.
  scheme_server_ = std::make_unique<SchemeServer>(ctx_.assets, *bridge_, this, [this] {
    // This pointer leads to the protector but counts its references on the shell.
    return std::shared_ptr<TextProtector>(shared_from_this(), protector_.get());
  });

  // Plugins, in registration order.
  bool single_instance = false;
  // Looked up ahead of the main plugin loop because the flags are given when the application
  // object is created. With no such plugin, several instances may run side by side.
  for (const Plugin& p : settings_.plugins) {
    if (p.on_second_instance) single_instance = true;
  }
  gapp_ = gtk_application_new(ctx_.config.identifier.c_str(),
                              single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  g_signal_connect_swapped(gapp_, "activate", G_CALLBACK(+[](GtkShell* self) { self->on_activate(); }), this);
  for (const Plugin& p : settings_.plugins) {
    if (p.on_second_instance) {
      GError* error = nullptr;
      // Registering now, not later inside g_application_run, tells this process whether another
      // one holds the name while it can still leave without a window.
      if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
        std::string msg = std::string("single instance: ") + (error ? error->message : "registration failed");
        if (error) g_error_free(error);
        return err(msg);
      }
      if (g_application_get_is_remote(G_APPLICATION(gapp_))) {
        // Another instance runs: hand over to it and end here, before any window exists.
        g_application_activate(G_APPLICATION(gapp_));
        if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp_))) {
          // The activation is only queued on the connection; ending the process without this flush
          // could lose it.
          g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        }
        runtime::end_process(0);
      }
    }
    if (p.intercept_links) intercept_links_ = true;
    for (const auto& [name, op] : p.operations) bridge_->add_operation(name, op);
  }
  // Comes after the single-instance check, so a process that hands over never probes the GPU.
  compositing_ = choose_compositing(probe_gpu());
  return {};
}

// A failed start returns its error and sends no Exit event. Otherwise the handler gets Exit before
// the clean-up, while the remaining windows and the tray are still there.
Result<int> GtkShell::run(RunEventHandler on_event) {
  on_event_ = std::move(on_event);
  // GApplication leaves its loop when nothing holds it; this hold keeps it running with no window
  // open until g_application_quit is called.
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
    // readlink adds no terminator, so one byte is kept back: at most 4095 bytes are read and
    // path[n] stays inside the array.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n > 0) {
      path[n] = '\0';
      char* argv[] = {path, nullptr};
      // Returns only on failure; the process then ends in the usual way with the stored exit code.
      // The new image gets no arguments beyond its own path.
      execv(path, argv);
    }
  }
  return exit_code_;
}

// Called first by the start of the loop and later whenever another instance hands over. The first
// call makes the windows, then runs the plugins' setup hooks, then the application's own, then
// sends Ready; the first error stops this sequence.
void GtkShell::on_activate() {
  if (activated_) {
    for (const Plugin& p : settings_.plugins) {
      if (p.on_second_instance) p.on_second_instance(*this, {}, {});
    }
    return;
  }
  // Set before the work, so an activation that arrives during a setup hook is not taken for a
  // second start.
  activated_ = true;
  if (auto s = create_configured_windows(); !s) {
    // Quitting only stops the loop; run finds the stored error afterwards and returns it.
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
    // A label that already has a window is skipped here, whereas create_window would fail on it
    // and so end the start.
    if (!w.create || windows_.count(w.label)) continue;
    WindowOptions o;
    o.config = w;
    auto created = create_window(o);
    if (!created) return created.take_error();
  }
  return {};
}

// Passed by reference because the handler answers through the event, as with close_prevented.
// Before run has stored a handler, events are dropped.
void GtkShell::send_run_event(RunEvent& event) {
  if (on_event_) on_event_(*this, event);
}

// Returns true when the handler wants the window kept open.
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
  // Windows and child web views share one set of labels, so a label given to emit_to cannot mean
  // two unrelated things.
  if (windows_.count(label) || find_child_view(label)) return err("a window with label `" + label + "` already exists");
  const bool controlled = automation_ && label == config::kMainWindowLabel;
  auto host = std::make_unique<WindowHost>(*this, options, controlled);
  Window* w = host.get();
  // Stored only once the host is built: until then get_window does not find the label.
  windows_.emplace(label, std::move(host));
  return w;
}

void GtkShell::window_destroyed(WindowHost* window) {
  std::string label = window->label();
  auto it = windows_.find(label);
  // Leaves when the host is no longer the registered one, as during clean_up, which takes it out
  // of the map first.
  if (it == windows_.end() || it->second.get() != window) return;
  auto owned = std::move(it->second);
  // Erased before the event goes out, so a handler that looks up the label finds nothing and may
  // create a window under it again.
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
  // Some displays, Wayland ones among them, name no primary monitor; the one at the origin stands
  // in.
  if (m == nullptr) m = gdk_display_get_monitor_at_point(display, 0, 0);
  if (m == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(m, &area);
  // At scale 2, a logical work area of 1920 by 1050 is returned as 3840 by 2100.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
  // GTK works in logical pixels; the monitor's work area is reported in physical ones.
  return MonitorInfo{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                     static_cast<double>(scale)};
}

Status GtkShell::emit(std::string_view event, const json::Json& payload) { return events_->emit(event, payload); }

Status GtkShell::emit_to(std::string_view label, std::string_view event, const json::Json& payload) {
  return events_->emit_to(label, event, payload);
}

// The present tray is replaced only after the new one was created; on failure it stays.
Status GtkShell::create_tray(TrayOptions options) {
  auto tray = Tray::create(*this, std::move(options), G_APPLICATION(gapp_), automation_);
  if (!tray) return tray.take_error();
  tray_ = std::move(*tray);
  return {};
}

Status GtkShell::open_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // The message is copied into the string before the error that holds it is freed.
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
        // Takes ownership before the call, so the task is freed even when it throws.
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
        (*owned)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)));
}

// The code is stored first, because run reads it after the loop has ended. Handlers see
// ExitRequested while the loop still runs, and Exit after it.
void GtkShell::exit(int code) {
  exit_code_ = code;
  RunEvent e;
  e.kind = RunEvent::Kind::ExitRequested;
  e.exit_code = code;
  send_run_event(e);  // an exit request is never refused
  // Null once clean_up has run, when there is no loop left to stop.
  if (gapp_) g_application_quit(G_APPLICATION(gapp_));
}

void GtkShell::restart() {
  // Only a mark: run replaces the process after the Exit event and the clean-up, so a restart
  // passes through the same steps as an exit.
  restart_ = true;
  exit(0);
}

// The map holds plain pointers and owns nothing, so a view must be unregistered before it is
// destroyed.
void GtkShell::register_view(WebViewHost* view) { views_[view->id()] = view; }

void GtkShell::unregister_view(WebViewHost* view) {
  views_.erase(view->id());
  // Without this, events would still be sent to the pages of a view that is gone.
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

// Matches child views only; a window's own view is reached through get_window by the window's
// label.
WebViewHost* GtkShell::find_child_view(std::string_view label) const {
  for (const auto& [id, v] : views_)
    if (v->child() && v->label() == label) return v;
  return nullptr;
}

// Runs at the end of run and again from the destructor; the second pass finds no windows and a
// null gapp_, and does nothing.
void GtkShell::clean_up() {
  tray_.reset();
  // Destroying a window runs its destroy handler, which takes it out of windows_.
  while (!windows_.empty()) {
    auto it = windows_.begin();
    // Out of the map before its widget is destroyed, so a window_destroyed call made from there
    // returns early: no WindowDestroyed event is sent, and the host is freed here.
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

// --- The backend's half of Builder::build ---

}  // namespace qv::shell::gtk

namespace qv::shell {

// Does everything that can fail before the loop starts, so a caller that gets an Application can
// go straight to run.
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
