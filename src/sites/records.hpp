#pragma once
// Watched-site records: the file form (pretty, monitor-sites.json) and the reply form (compact).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::sites {

struct MonitorHistoryPoint {
  std::uint64_t checked_at = 0;
  bool ok = false;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::uint16_t> status_code;
};

struct MonitorSite {
  std::string id;
  std::string name;
  std::string url;
  bool is_up = false;
  double uptime_ratio = 0.0;
  std::optional<std::uint64_t> last_checked_at;
  std::optional<std::uint64_t> last_latency_ms;
  std::optional<std::uint16_t> status_code;
  std::vector<MonitorHistoryPoint> history;
};

struct MonitorStore {
  std::vector<MonitorSite> sites;
};

struct MonitorSiteInput {
  std::optional<std::string> id;
  std::string name;
  std::string url;
};

// Reads the whole text of the file. Faults carry " at line L column C".
Result<MonitorStore> deserialize_monitor_store(std::string_view text);
// Reads the already parsed `input` argument. Faults carry no place.
Result<MonitorSiteInput> deserialize_site_input(const json::Json& value);

json::Ordered serialize_history_point(const MonitorHistoryPoint& point);
json::Ordered serialize_monitor_site(const MonitorSite& site);
json::Ordered serialize_monitor_store(const MonitorStore& store);

// The whole file text: pretty form and one final line feed.
std::string monitor_store_file_text(const MonitorStore& store);
// The reply body of the site commands: a compact array.
json::Ordered monitor_sites_to_json(const std::vector<MonitorSite>& sites);

// The seeded default store, with times read from the clock now.
MonitorStore seeded_monitor_store();

std::uint64_t unix_seconds_now();

}  // namespace qv::sites
