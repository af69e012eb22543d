/*
 * Builds the constant application configuration and, from it, the context that also holds assets,
 * icon, package data and capabilities. The configuration record comes first because the address
 * check reads it. Any failed check ends the assembly with an error, so a caller never sees a
 * partial context.
 */
#include "config/app_config.hpp"

#include <cstdio>

#include "build_settings.hpp"
#include "config/icons.hpp"
#include "config/update_settings.hpp"
#include "support/url.hpp"

namespace qv::config {
namespace {

Status check_url(const std::string& url) {
  if (!url::parse_url(url) || !url::valid_escapes(url))
    return err("the development address \"" + url + "\" is not a URL");
  return {};
}

WindowConfig main_window() {
  WindowConfig w;
  w.label = kMainWindowLabel;
  w.create = true;
  w.url = "index.html";
  w.title = kProductName;
  w.inner_size = {1120, 860};
  w.min_inner_size = LogicalSize{980, 760};
  return w;
}

}  // namespace

AppConfig app_config() {
  AppConfig c;
  c.product_name = kProductName;
  c.version = build::kVersion;
  c.identifier = kIdentifier;
  c.windows.push_back(main_window());
  c.plugins = json::Json::object();
  c.plugins["updater"] = {
      {"endpoints", json::Json::array({update_endpoint()})},
      {"pubkey", updater_public_key()},
      {"windows", {{"installMode", "passive"}}},
  };
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};
  c.build = {"http://localhost:1420", "../dist"};
  return c;
}

Result<AppContext> build_context(AssetTable assets) {
  AppContext ctx;
  ctx.config = app_config();
  if (auto s = check_url(ctx.config.build.dev_url); !s) return s.take_error();
  ctx.assets = std::move(assets);
  // The icon holds only a view of the pixels, so their storage must outlive the context.
  ctx.default_window_icon = Icon{kIconSide, kIconSide, window_icon_rgba()};
  SemVer version;
  // All three numbers must convert: "1.4" yields two and is refused. Text after the third number
  // is not examined.
  if (std::sscanf(build::kVersion, "%d.%d.%d", &version.major, &version.minor, &version.patch) != 3)
    return err(std::string("the version \"") + build::kVersion + "\" is not a semantic version");
  ctx.package = PackageInfo{kProductName, version, "you", "A desktop application", "monitor"};
  // Permissions are resolved here, so an error in a manifest or capability file surfaces before a
  // context exists.
  auto caps = resolve_capabilities(builtin_permission_manifests(), builtin_capabilities());
  if (!caps) return caps.take_error();
  ctx.capabilities = std::move(*caps);
  return ctx;
}

}  // namespace qv::config
