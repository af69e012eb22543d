#pragma once
// The built-in application configuration: identity, the window "main", security settings, the
// updater's settings, icons and package information, assembled with the asset table and the
// capability list into the context from which the shell is built.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/capabilities.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::config {

inline constexpr const char* kProductName = "岚汀驿助手";
inline constexpr const char* kIdentifier = "com.quenvara.monitor";
inline constexpr const char* kMainWindowLabel = "main";

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// One window as the configuration describes it; every setting keeps the shell's default unless
// the configuration says otherwise.
struct WindowConfig {
  std::string label;
  bool create = true;      // the shell creates it while it starts
  std::string url;         // page of the embedded interface, relative to the local origin
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, shadow = true, transparent = false;
  bool maximized = false, fullscreen = false, center = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool drag_drop = true;            // the shell's own handling of file drops
  bool incognito = false;           // web view storage kept between runs
  bool zoom_hotkeys = false;
  bool browser_extensions = false;
  bool autofill = true;
};

struct SemVer {
  int major = 0, minor = 0, patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool global_script_interface = false;  // the interface carries its own client
};

struct BuildConfig {
  std::string dev_url;
  std::string frontend_dist;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  json::Json plugins;  // {"updater": {...}}
  std::vector<std::string> bundle_icons;
  BuildConfig build;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  Icon default_window_icon;
  PackageInfo package;
  CapabilityList capabilities;
};

// The configuration record alone (constants; cannot fail).
AppConfig app_config();

// Assembles the context; takes over the asset table. Fails only when the development address
// does not read as a URL or the capability list does not resolve.
Result<AppContext> build_context(AssetTable assets);

}  // namespace qv::config
