#pragma once
// The GTK 3 + WebKitGTK 4.1 backend of the shell. Everything here runs on the main thread
// unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "shell/app.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"
#include "shell/compositing.hpp"
#include "shell/events.hpp"
#include "shell/navigation.hpp"
#include "shell/protect.hpp"
#include "shell/scheme.hpp"
#include "shell/web_process.hpp"

namespace qv::shell::gtk {

class GtkShell;
class WindowHost;

// One web view: the content of a window, or a child placed inside one.
class WebViewHost {
 public:
  WebViewHost(GtkShell& shell, WindowHost& window, std::string label, bool child, bool automation,
              bool transparent);
  ~WebViewHost();
  WebViewHost(const WebViewHost&) = delete;
  WebViewHost& operator=(const WebViewHost&) = delete;

  WebKitWebView* view() const { return view_; }
  GtkWidget* widget() const { return GTK_WIDGET(view_); }
  std::uint64_t id() const { return id_; }
  const std::string& label() const { return label_; }
  WindowHost& window() const { return window_; }
  bool child() const { return child_; }
  PageRef page() const { return {id_, generation_}; }
  // The address of the page on show, and whether it is one of ours.
  std::string uri() const;
  bool shows_local_page() const;

  void load(const std::string& url);
  void run_script(const std::string& script);

  // A child view draws nothing until its first page has loaded (or failed, or a while has
  // passed): until then the window's own page shows through it, with whatever it puts there.
  void hold_until_loaded();

  // The last button press over the view, for plugin:window|start_dragging.
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
  };
  std::optional<Press> last_press;

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer);
  static void on_zoom_changed(GObject*, GParamSpec*, gpointer);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest*, gpointer);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_close(WebKitWebView*, gpointer);

  gboolean decide_navigation(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void reveal();

  GtkShell& shell_;
  WindowHost& window_;
  std::string label_;
  bool child_;
  std::uint64_t id_;
  std::uint64_t generation_ = 0;
  WebKitWebView* view_ = nullptr;
  mutable LocalUrlCheck page_check_;
  // The page's load and its process, for what follows the end of that process.
  bool loading_ = false;         // a page load has started and not yet committed or failed
  bool shown_page_ = false;      // a page was committed at least once
  bool reloading_ = false;       // the load under way is our reload after a process ended
  bool failure_loading_ = false;  // the failure page is on its way (about:blank, ours)
  ReloadLimit reload_limit_;
  guint reveal_timer_ = 0;  // while set, transparent until the first page has loaded
};

class WindowHost : public Window {
 public:
  WindowHost(GtkShell& shell, const WindowOptions& options, bool automation);
  ~WindowHost() override;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;

  GtkWindow* gtk_window() const { return window_; }
  WebViewHost& content() const { return *content_; }
  bool confined() const { return true; }

  Result<WebViewHost*> add_child(const std::string& label, const std::string& url, double x, double y, double width,
                                 double height, bool focus);
  WebViewHost* child(std::string_view label) const;
  void place_child(WebViewHost& child, std::optional<LogicalPosition> position, std::optional<config::LogicalSize> size);
  void set_child_visible(WebViewHost& child, bool visible);
  void remove_child(std::string_view label);

  void begin_move_drag();
  // A close request (window manager, window.close() of its page, automation): asks the
  // run-event handler, and destroys the window unless it kept it.
  void request_close();
  // Called when GTK destroys the window (close by the user, clean-up).
  void forget_widgets();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  // A child view that has the keyboard and goes away (hidden, closed) hands it to the window's
  // own view; GTK would leave the window without a focused widget, deaf to the keyboard.
  void return_focus_from(WebViewHost& child);

  GtkShell& shell_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  GtkOverlay* overlay_ = nullptr;
  std::unique_ptr<WebViewHost> content_;
  std::map<std::string, std::unique_ptr<WebViewHost>, std::less<>> children_;
};

class Tray;

class GtkShell : public App, public Application, public std::enable_shared_from_this<GtkShell> {
 public:
  GtkShell(BuilderSettings settings, config::AppContext context);
  ~GtkShell() override;

  // Application
  Result<int> run(RunEventHandler on_event) override;

  // App
  Window* get_window(std::string_view label) override;
  Result<Window*> create_window(const WindowOptions& options) override;
  std::optional<MonitorInfo> primary_monitor() override;
  Status emit(std::string_view event, const json::Json& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const json::Json& payload) override;
  Status create_tray(TrayOptions options) override;
  Status open_with_default_handler(const std::string& url) override;
  void exit(int code) override;
  void restart() override;
  void post(std::function<void()> task) override;

  Status initialise();  // built-in facilities and plugins, in order; may end a second instance

  // For the web views.
  WebKitWebContext* web_context() const { return context_; }
  const config::AppContext& app_context() const { return ctx_; }
  const std::vector<Plugin>& plugins() const { return settings_.plugins; }
  bool intercept_links() const { return intercept_links_; }
  bool automation() const { return automation_; }
  Compositing compositing() const { return compositing_; }
  Bridge& bridge() { return *bridge_; }
  EventBus& events() { return *events_; }
  TextProtector& protector() { return *protector_; }
  std::uint64_t next_view_id() { return ++last_view_id_; }
  void register_view(WebViewHost* view);
  void unregister_view(WebViewHost* view);
  WebViewHost* find_view(std::uint64_t id) const;
  WebViewHost* find_view(WebKitWebView* view) const;
  WebViewHost* find_child_view(std::string_view label) const;
  void window_destroyed(WindowHost* window);
  // Close requests pass through the run-event handler; true keeps the window.
  bool close_requested(const std::string& label);

 private:
  void on_activate();
  Status create_configured_windows();
  void add_builtin_operations();
  void handle_scheme_request(WebKitURISchemeRequest* request);
  WebKitWebView* automation_view();
  void send_run_event(RunEvent& event);
  void clean_up();

  static void scheme_callback(WebKitURISchemeRequest* request, gpointer self);
  static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* automation_create_view(WebKitAutomationSession*, gpointer self);

  BuilderSettings settings_;
  config::AppContext ctx_;
  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<PageSink> sink_;
  std::unique_ptr<Bridge> bridge_;
  std::shared_ptr<EventBus> events_;
  std::unique_ptr<TextProtector> protector_;
  std::unique_ptr<SchemeServer> scheme_server_;
  std::map<std::string, std::unique_ptr<WindowHost>, std::less<>> windows_;
  std::map<std::uint64_t, WebViewHost*> views_;
  std::unique_ptr<Tray> tray_;
  RunEventHandler on_event_;
  std::uint64_t last_view_id_ = 0;
  bool intercept_links_ = false;
  bool automation_ = false;
  Compositing compositing_ = Compositing::WebKitDefault;
  bool activated_ = false;
  bool restart_ = false;
  std::optional<Error> setup_error_;
  int exit_code_ = 0;
  std::string bridge_body_;  // the body of the bridge call being read
};

// The tray icon (Ayatana AppIndicator). It needs a StatusNotifier host (or an XEmbed tray) to be
// seen; without one the program runs on without it, and shows it once a host appears.
class Tray {
 public:
  static Result<std::unique_ptr<Tray>> create(GtkShell& shell, TrayOptions options, GApplication* app,
                                              bool automation);
  ~Tray();
  void activate_item(std::string_view id);

 private:
  Tray() = default;
  Status show_indicator();
  GtkShell* shell_ = nullptr;
  TrayOptions options_;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  GApplication* app_ = nullptr;
  std::string icon_dir_;
  guint watch_ = 0;
};

// The stores of the token protection's key, in order of preference: the Secret Service
// (libsecret) when one runs, else the key file.
std::vector<std::unique_ptr<KeyStore>> token_key_stores();

// True when an XEmbed tray manager runs on the default screen (X11 only).
bool xembed_tray_present();

// The GPU facts of this machine for choose_compositing (may load libEGL: call once, at start).
GpuFacts probe_gpu();

// Runs f on the main thread (from any thread).
void post_to_main(std::function<void()> f);

inline constexpr const char* kProgramName = "quenvara-assistant";

// True when QUENVARA_AUTOMATION=1 asks for WebDriver control.
bool automation_requested();

// Delivers events and channel messages into the pages of `shell` that asked for them.
std::shared_ptr<PageSink> make_script_sink(std::weak_ptr<GtkShell> shell);

}  // namespace qv::shell::gtk
