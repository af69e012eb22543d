/*
 * Divides the last 24 hours into windows and totals the quota used in them. Data passes by value:
 * usage_windows sets the bounds, read_usage_stat reads a window's figure, usage_point joins the
 * two and adds the dollar amount, and summarize_usage totals the points for usage_summary_to_json.
 */
#include "keys/usage.hpp"

#include <limits>

#include "gateway/records.hpp"

namespace qv::keys {

std::array<UsageWindow, kUsageBuckets> usage_windows(std::int64_t now) {
  std::array<UsageWindow, kUsageBuckets> out{};
  const std::int64_t window_start = now - kUsageDaySeconds;
  for (int i = 0; i < kUsageBuckets; ++i) {
    out[i].start = window_start + kUsageStepSeconds * i;
    // Ends are inclusive, so each stops a second before the next start: with now = 86400, window 0
    // is 0..7199, window 1 starts at 7200 and window 11 is 79200..86400.
    out[i].end = i + 1 < kUsageBuckets ? window_start + kUsageStepSeconds * (i + 1) - 1 : now;
  }
  return out;
}

Result<std::int64_t> read_usage_stat(const json::Node& data) {
  if (!data.is_object()) return err("usage statistics are not an object");
  if (data.count("quota") > 1) return err("duplicate field `quota`");
  const json::Node* quota = data.find("quota");
  if (quota == nullptr) return std::int64_t{0};
  if (!quota->is_number()) return err("`quota` is not an integer");
  auto v = quota->as_i64();
  if (!v) return err("`quota` is not an integer within range");
  return *v;
}

UsagePoint usage_point(const UsageWindow& window, std::int64_t quota) {
  return {window.start, window.end, quota, gateway::quota_usd(quota)};
}

UsageSummary summarize_usage(std::vector<UsagePoint> points) {
  // Added in 128 bits and clamped only once at the end, so a negative point can still bring a
  // large partial sum back into range.
  __int128 sum = 0;
  for (const auto& p : points) sum += p.quota;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t total = sum > kMax ? kMax : sum < kMin ? kMin : static_cast<std::int64_t>(sum);
  return {total, gateway::quota_usd(total), std::move(points)};
}

json::Ordered usage_summary_to_json(const UsageSummary& s) {
  json::Ordered points = json::Ordered::array();
  for (const auto& p : s.points) {
    json::Ordered o = json::Ordered::object();
    o["start_timestamp"] = p.start_timestamp;
    o["end_timestamp"] = p.end_timestamp;
    o["quota"] = p.quota;
    o["amount_usd"] = p.amount_usd;
    points.push_back(std::move(o));
  }
  json::Ordered o = json::Ordered::object();
  o["total_quota"] = s.total_quota;
  o["total_amount_usd"] = s.total_amount_usd;
  o["points"] = std::move(points);
  return o;
}

}  // namespace qv::keys
