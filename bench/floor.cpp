// The floor of the start-up, memory and bridge figures: a bare GTK 3 + WebKitGTK 4.1 window of the
// program's size showing a small page from a custom scheme, and nothing else.
//
//   bench-floor [--never] [--title TITLE]
//
// --never runs the web view without accelerated compositing (hardware-acceleration-policy
// never); without it the web view keeps WebKit's defaults. POST bench://localhost/echo answers
// a fixed JSON text with the plain finish call: the floor of a bridge round trip. With
// BENCH_AUTOMATION=1 WebKitWebDriver may drive the window (the bridge figure is measured so).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>floor</title>"
    "<style>body{font-family:sans-serif;margin:48px;background:#f6f7fb;color:#1f2937}"
    "h1{font-size:28px}p{font-size:15px;line-height:1.6}</style></head><body>"
    "<h1>岚汀驿助手</h1><p>登录以查看余额、用量和模型状态。</p>"
    "<p>A bare web view: one page from its own scheme.</p></body></html>";
constexpr const char* kEcho = "{\"ok\":true,\"value\":\"0.1.0\"}";

WebKitWebView* g_view = nullptr;

void finish(WebKitURISchemeRequest* request, const char* data, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(std::strlen(data)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(data)), type);
  g_object_unref(stream);
}

void on_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path != nullptr && std::string_view(path) == "/echo") {
    // Read the body as the program does, then answer.
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
      char buf[16384];
      while (g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr) > 0) {
      }
      g_object_unref(in);
    }
    finish(request, kEcho, "application/json; charset=utf-8");
    return;
  }
  finish(request, kPage, "text/html; charset=utf-8");
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "bench-floor");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool never = false;
  std::string title = "岚汀驿助手";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--never") == 0) {
      never = true;
    } else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    }
  }
  const char* a = std::getenv("BENCH_AUTOMATION");
  const bool automation = a != nullptr && std::string_view(a) == "1";
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", on_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "bench");
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1120, 860);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitSettings* settings = webkit_settings_new();
  if (never) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                        "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  webkit_web_view_load_uri(g_view, "bench://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
