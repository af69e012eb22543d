#pragma once
// The 24-hour usage summary: twelve two-hour windows, the strict reader of the gateway's
// statistics for one window, and the result record.
#include <array>
#include <cstdint>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::keys {

inline constexpr int kUsageBuckets = 12;
inline constexpr std::int64_t kUsageDaySeconds = 86400;
inline constexpr std::int64_t kUsageStepSeconds = 7200;

struct UsageWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;  // inclusive
};

// Buckets 0..10 span 7200 s each, both ends inclusive; the last one ends at `now` itself.
std::array<UsageWindow, kUsageBuckets> usage_windows(std::int64_t now);

// The `quota` of one window's statistics object (absent: 0). Anything but a JSON integer
// within int64, a repeated `quota`, or a payload that is not an object is a decoding failure.
Result<std::int64_t> read_usage_stat(const json::Node& data);

struct UsagePoint {
  std::int64_t start_timestamp = 0;
  std::int64_t end_timestamp = 0;
  std::int64_t quota = 0;
  double amount_usd = 0.0;
};

struct UsageSummary {
  std::int64_t total_quota = 0;
  double total_amount_usd = 0.0;
  std::vector<UsagePoint> points;
};

UsagePoint usage_point(const UsageWindow& window, std::int64_t quota);
// Totals the points; the sum saturates at the int64 range instead of wrapping.
UsageSummary summarize_usage(std::vector<UsagePoint> points);
json::Ordered usage_summary_to_json(const UsageSummary& summary);

}  // namespace qv::keys
