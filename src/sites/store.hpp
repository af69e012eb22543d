/*
 * Declares access to the stored list as a whole, helpers that work on site values already in
 * memory, and commands for the list. Loading, saving and the commands report failure through
 * Result or Status; the helpers have no error channel.
 */
#pragma once
// The watched-site list in monitor-sites.json under $HOME/.quenvara-monitor, and its commands.
#include <filesystem>
#include <string>
#include <vector>

#include "sites/records.hpp"
#include "support/result.hpp"

namespace qv::sites {

Result<std::filesystem::path> monitor_store_path();
Result<MonitorStore> load_monitor_store();
Status save_monitor_store(const MonitorStore& store);

std::size_t remove_site_by_id(std::vector<MonitorSite>& sites, std::string_view id);
bool site_name_less(const MonitorSite& a, const MonitorSite& b);
void sort_sites_by_name(std::vector<MonitorSite>& sites);

Result<std::vector<MonitorSite>> list_monitor_sites();
Result<std::vector<MonitorSite>> upsert_monitor_site(MonitorSiteInput input);
Result<std::vector<MonitorSite>> delete_monitor_site(std::string site_id);

}  // namespace qv::sites
