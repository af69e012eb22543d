// The tray icon through Ayatana AppIndicator (StatusNotifierItem). The desktop's StatusNotifier
// host decides how clicks are shown; on hosts that open the menu on a left click, the menu's
// first item brings the window back.
//
// The indicator's libraries (five of them, with their own D-Bus menu machinery) are loaded only
// once a host is there to show the icon: a StatusNotifier watcher on the session bus, now or
// later, or an XEmbed tray on the screen (the library's fallback). Without one the menu still
// exists, for the automation switch's action.
#include <dlfcn.h>
#include <libayatana-appindicator/app-indicator.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/icons.hpp"

#include "shell/gtk/gtk_shell.hpp"

namespace qv::shell::gtk {
namespace {

// The picture goes to a file of our own, since the indicator takes icons by name and folder.
Result<std::string> write_icon(const config::Icon& icon, const std::string& dir, const std::string& name) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return err("cannot create " + dir);
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pb = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  if (pb == nullptr) return err("the tray picture is not a 32 x 32 RGBA image");
  const std::string path = dir + "/" + name + ".png";
  GError* error = nullptr;
  gboolean ok = gdk_pixbuf_save(pb, path.c_str(), "png", &error, nullptr);
  g_object_unref(pb);
  if (!ok) {
    std::string msg = "cannot write the tray picture: " + std::string(error ? error->message : "");
    if (error) g_error_free(error);
    return err(msg);
  }
  return path;
}

// The indicator's functions, from the library loaded on first need (never unloaded: it
// registers GObject types).
struct IndicatorApi {
  decltype(&app_indicator_new_with_path) new_with_path = nullptr;
  decltype(&app_indicator_set_title) set_title = nullptr;
  decltype(&app_indicator_set_icon_full) set_icon_full = nullptr;
  decltype(&app_indicator_set_menu) set_menu = nullptr;
  decltype(&app_indicator_set_status) set_status = nullptr;
};

const IndicatorApi* indicator_api() {
  static const IndicatorApi* api = []() -> const IndicatorApi* {
    void* lib = dlopen("libayatana-appindicator3.so.1", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    auto* a = new IndicatorApi;
    a->new_with_path = reinterpret_cast<decltype(a->new_with_path)>(dlsym(lib, "app_indicator_new_with_path"));
    a->set_title = reinterpret_cast<decltype(a->set_title)>(dlsym(lib, "app_indicator_set_title"));
    a->set_icon_full = reinterpret_cast<decltype(a->set_icon_full)>(dlsym(lib, "app_indicator_set_icon_full"));
    a->set_menu = reinterpret_cast<decltype(a->set_menu)>(dlsym(lib, "app_indicator_set_menu"));
    a->set_status = reinterpret_cast<decltype(a->set_status)>(dlsym(lib, "app_indicator_set_status"));
    if (!a->new_with_path || !a->set_title || !a->set_icon_full || !a->set_menu || !a->set_status) return nullptr;
    return a;
  }();
  return api;
}

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create(GtkShell& shell, TrayOptions options, GApplication* app, bool automation) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->shell_ = &shell;
  tray->options_ = std::move(options);
  tray->app_ = app;
  if (tray->options_.icon.rgba.size() != config::kIconBytes) return err("the tray picture must be 32 x 32 RGBA");

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  tray->menu_ = menu;
  Tray* raw = tray.get();
  for (const MenuItem& m : tray->options_.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(m.text.c_str());
    gtk_widget_set_sensitive(item, m.enabled);
    g_object_set_data_full(G_OBJECT(item), "qv-item-id", g_strdup(m.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer self) {
                       auto* t = static_cast<Tray*>(self);
                       const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "qv-item-id"));
                       if (t->options_.on_menu_event && id) t->options_.on_menu_event(*t->shell_, id);
                     }),
                     raw);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    tray->items_[m.id] = item;
  }
  gtk_widget_show_all(menu);

  if (xembed_tray_present()) {
    if (auto s = tray->show_indicator(); !s) return s.take_error();
  }
  // A StatusNotifier host may be there already or come later (a panel that starts after us).
  GDBusConnection* bus = app != nullptr ? g_application_get_dbus_connection(app) : nullptr;
  if (bus != nullptr && tray->indicator_ == nullptr) {
    tray->watch_ = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
          auto* t = static_cast<Tray*>(self);
          if (t->indicator_ == nullptr) (void)t->show_indicator();
        },
        nullptr, raw, nullptr);
  }

  if (automation) {
    // Test-only: without a StatusNotifier host (under Xvfb) nothing can click the menu, so the
    // automation switch exposes its items as an action of the application on the session bus.
    GSimpleAction* action = g_simple_action_new("tray-menu-item", G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer self) {
                       static_cast<Tray*>(self)->activate_item(g_variant_get_string(param, nullptr));
                     }),
                     raw);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
  }
  return tray;
}

Status Tray::show_indicator() {
  const IndicatorApi* api = indicator_api();
  if (api == nullptr) return err("the tray icon cannot be created: libayatana-appindicator3 is not available");
  icon_dir_ = std::string(g_get_user_runtime_dir()) + "/quenvara-assistant";
  const std::string icon_name = "tray-" + options_.id + "-" + std::to_string(getpid());
  auto icon = write_icon(options_.icon, icon_dir_, icon_name);
  if (!icon) return icon.take_error();

  const std::string indicator_id = shell_->app_context().config.identifier + "-" + options_.id;
  AppIndicator* indicator = api->new_with_path(indicator_id.c_str(), icon_name.c_str(),
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
  if (indicator == nullptr) return err("the tray icon cannot be created");
  indicator_ = G_OBJECT(indicator);
  api->set_title(indicator, options_.tooltip.c_str());
  api->set_icon_full(indicator, icon_name.c_str(), options_.tooltip.c_str());
  api->set_menu(indicator, GTK_MENU(menu_));
  api->set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void Tray::activate_item(std::string_view id) {
  auto it = items_.find(id);
  if (it != items_.end()) gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
}

Tray::~Tray() {
  if (app_ && g_action_map_lookup_action(G_ACTION_MAP(app_), "tray-menu-item")) {
    g_action_map_remove_action(G_ACTION_MAP(app_), "tray-menu-item");
  }
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (indicator_) {
    indicator_api()->set_status(reinterpret_cast<AppIndicator*>(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  if (!icon_dir_.empty()) {
    // Only this process's picture; the folder may serve another instance's.
    GDir* dir = g_dir_open(icon_dir_.c_str(), 0, nullptr);
    if (dir) {
      const std::string mine = "-" + std::to_string(getpid()) + ".png";
      while (const char* name = g_dir_read_name(dir)) {
        std::string n(name);
        if (n.size() > mine.size() && n.compare(n.size() - mine.size(), mine.size(), mine) == 0)
          g_remove((icon_dir_ + "/" + n).c_str());
      }
      g_dir_close(dir);
    }
  }
}

}  // namespace qv::shell::gtk
