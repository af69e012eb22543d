#pragma once
// Performance health: the strict reader of the gateway's per-model figures and their means.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

namespace qv::keys {

struct PerfMetricModel {
  std::string model_name;
  std::int64_t avg_latency_ms = 0;
  double success_rate = 0.0;
  double avg_tps = 0.0;
};

inline constexpr std::size_t kTopModels = 6;

// The `models` list of the summary payload (absent: empty). Every rule break (a repeated
// member, null, a number as text, a latency with a fraction) is a decoding failure.
Result<std::vector<PerfMetricModel>> read_perf_summary(const json::Node& data);

struct PerfHealthSummary {
  double success_rate = 0.0;
  std::int64_t average_latency_ms = 0;
  double throughput_tps = 0.0;
  std::vector<PerfMetricModel> top_models;
};

// Unweighted means over all models; the latency sum is taken wide so it cannot overflow, and
// its mean truncates toward zero. The first six models become the rows.
PerfHealthSummary summarize_performance(const std::vector<PerfMetricModel>& models);
json::Ordered perf_health_summary_to_json(const PerfHealthSummary& summary);

}  // namespace qv::keys
