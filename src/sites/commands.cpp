/*
 * Connects the site commands to the store: each row names its arguments, and its handler passes
 * them on and turns the returned list, or the error, into the reply. Changing commands answer with
 * the whole list too.
 */
#include "sites/commands.hpp"

#include <any>

#include "sites/store.hpp"

namespace qv::sites {
namespace {

using command::ArgKind;
using command::Args;
using command::CommandResult;

CommandResult sites_answer(Result<std::vector<MonitorSite>> sites) {
  if (!sites) return sites.take_error();
  return monitor_sites_to_json(*sites);
}

// The std::any must hold exactly MonitorSiteInput, the type that upsert_site asks for with
// args.record; change both together.
Result<std::any> read_site_input(const json::Json& value) {
  auto input = deserialize_site_input(value);
  if (!input) return input.take_error();
  return std::any(std::move(*input));
}

CommandResult list_sites(Args&, const command::Host&) { return sites_answer(list_monitor_sites()); }

CommandResult upsert_site(Args& args, const command::Host&) {
  return sites_answer(upsert_monitor_site(args.record<MonitorSiteInput>("input")));
}

CommandResult delete_site(Args& args, const command::Host&) { return sites_answer(delete_monitor_site(args.text("siteId"))); }

}  // namespace

std::vector<command::CommandRow> commands() {
  return {
      {"list_monitor_sites", {}, list_sites, nullptr},
      {"upsert_monitor_site", {{"input", ArgKind::Record, read_site_input}}, upsert_site, nullptr},
      {"delete_monitor_site", {{"siteId", ArgKind::Text}}, delete_site, nullptr},
  };
}

}  // namespace qv::sites
