#include <any>

#include "app/balance_hud.hpp"
#include "app/command_table.hpp"
#include "app/site_store.hpp"
#include "build_settings.hpp"
#include "shell/app.hpp"

namespace qv::app {
namespace {

CommandResult sites_answer(Result<std::vector<MonitorSite>> sites) {
  if (!sites) return sites.take_error();
  return monitor_sites_to_json(*sites);
}

Result<std::any> read_site_input(const Json& value) {
  auto input = deserialize_site_input(value);
  if (!input) return input.take_error();
  return std::any(std::move(*input));
}

CommandResult app_version(Args&, shell::App*) { return Ordered(build::kVersion); }

CommandResult toggle_balance_hud(Args& args, shell::App* app) {
  bool enabled = args.boolean(0);
  if (app == nullptr) return err("toggle_balance_hud needs the application window; none is running here.");
  auto shown = qv::app::toggle_balance_hud(*app, enabled);
  if (!shown) return shown.take_error();
  return Ordered(*shown);
}

CommandResult list_sites(Args&, shell::App*) { return sites_answer(list_monitor_sites()); }

CommandResult upsert_site(Args& args, shell::App*) {
  return sites_answer(upsert_monitor_site(args.record<MonitorSiteInput>(0)));
}

CommandResult delete_site(Args& args, shell::App*) { return sites_answer(delete_monitor_site(args.text(0))); }

}  // namespace

std::vector<CommandRow> app_commands() {
  return {
      {"app_version", {}, app_version, nullptr},
      {"toggle_balance_hud", {{"enabled", ArgKind::Boolean}}, toggle_balance_hud, nullptr},
      {"list_monitor_sites", {}, list_sites, nullptr},
      {"upsert_monitor_site", {{"input", ArgKind::Record, read_site_input}}, upsert_site, nullptr},
      {"delete_monitor_site", {{"siteId", ArgKind::Text}}, delete_site, nullptr},
  };
}

}  // namespace qv::app
