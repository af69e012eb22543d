// Automation (WebDriver), allowed only with QUENVARA_AUTOMATION=1.
#include <cstdlib>
#include <string_view>

#include "shell/gtk/gtk_shell.hpp"

namespace qv::shell::gtk {

// Lets a WebKit automation session drive the shell's main window. When a session starts, its
// callback reports the program's name and version, then connects the session's request for a view,
// which is answered with the main window's content view.
bool automation_requested() {
  const char* v = std::getenv("QUENVARA_AUTOMATION");
  return v != nullptr && std::string_view(v) == "1";
}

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
  // A session may ask before the main window exists. The status is dropped because the lookup
  // below decides the answer.
  if (!windows_.count(config::kMainWindowLabel)) (void)create_configured_windows();
  auto it = windows_.find(config::kMainWindowLabel);
  return it == windows_.end() ? nullptr : it->second->content().view();
}

}  // namespace qv::shell::gtk
