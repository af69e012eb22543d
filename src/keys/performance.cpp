/*
 * Decodes per-model performance figures strictly and reduces them to overall means and a few rows
 * for display. read_perf_summary checks the payload and passes each list entry to read_model;
 * summarize_performance averages the result, and perf_health_summary_to_json shapes it for the
 * reply. The first bad entry fails the whole list, so the means never rest on part of the data.
 */
#include "keys/performance.hpp"

#include <algorithm>
#include <string_view>

namespace qv::keys {

namespace {

// Runs before any lookup, because find yields a single node and would hide a repeat. Only the
// listed names are checked, so other repeated members pass.
Status no_repeats(const json::Node& object, std::initializer_list<std::string_view> fields) {
  for (std::string_view f : fields) {
    if (object.count(f) > 1) return err("duplicate field `" + std::string(f) + "`");
  }
  return {};
}

Result<PerfMetricModel> read_model(const json::Node& node) {
  if (!node.is_object()) return err("model entry is not an object");
  if (auto s = no_repeats(node, {"model_name", "avg_latency_ms", "success_rate", "avg_tps"}); !s) return s.take_error();
  PerfMetricModel m;
  // An absent member keeps the default of PerfMetricModel, "" or 0; only one that is present with
  // the wrong type is an error.
  if (const json::Node* v = node.find("model_name")) {
    if (!v->is_string()) return err("`model_name` is not a string");
    m.model_name = v->text;
  }
  if (const json::Node* v = node.find("avg_latency_ms")) {
    auto i = v->is_number() ? v->as_i64() : std::nullopt;
    if (!i) return err("`avg_latency_ms` is not an integer");
    m.avg_latency_ms = *i;
  }
  // The pairs hold pointers into m, so one loop checks and fills both fields.
  for (auto [name, out] : {std::pair{"success_rate", &m.success_rate}, std::pair{"avg_tps", &m.avg_tps}}) {
    if (const json::Node* v = node.find(name)) {
      if (!v->is_number()) return err(std::string("`") + name + "` is not a number");
      *out = v->as_double();
    }
  }
  return m;
}

}  // namespace

Result<std::vector<PerfMetricModel>> read_perf_summary(const json::Node& data) {
  if (!data.is_object()) return err("performance summary is not an object");
  if (auto s = no_repeats(data, {"models"}); !s) return s.take_error();
  std::vector<PerfMetricModel> models;
  const json::Node* list = data.find("models");
  // Only an absent list counts as empty; a null one is found and fails the next check.
  if (list == nullptr) return models;
  if (!list->is_array()) return err("`models` is not a list");
  models.reserve(list->items.size());
  for (const json::Node& item : list->items) {
    auto m = read_model(item);
    if (!m) return m.take_error();
    models.push_back(std::move(*m));
  }
  return models;
}

PerfHealthSummary summarize_performance(const std::vector<PerfMetricModel>& models) {
  PerfHealthSummary s;
  // Returns zeros and also guards the divisions below against a count of zero.
  if (models.empty()) return s;
  const auto n = static_cast<std::int64_t>(models.size());
  double rate_sum = 0.0;
  double tps_sum = 0.0;
  __int128 latency_sum = 0;
  for (const auto& m : models) {
    rate_sum += m.success_rate;
    tps_sum += m.avg_tps;
    latency_sum += m.avg_latency_ms;
  }
  s.success_rate = rate_sum / static_cast<double>(n);
  s.throughput_tps = tps_sum / static_cast<double>(n);
  // The mean of int64 values always fits in int64; division truncates toward zero.
  s.average_latency_ms = static_cast<std::int64_t>(latency_sum / n);
  // Takes the models in the order received, without ranking: 4 models give 4 rows, 9 give 6.
  s.top_models.assign(models.begin(), models.begin() + static_cast<std::ptrdiff_t>(std::min(models.size(), kTopModels)));
  return s;
}

json::Ordered perf_health_summary_to_json(const PerfHealthSummary& s) {
  json::Ordered rows = json::Ordered::array();
  for (const auto& m : s.top_models) {
    json::Ordered o = json::Ordered::object();
    o["model_name"] = m.model_name;
    o["success_rate"] = m.success_rate;
    o["avg_latency_ms"] = m.avg_latency_ms;
    o["avg_tps"] = m.avg_tps;
    rows.push_back(std::move(o));
  }
  json::Ordered o = json::Ordered::object();
  o["success_rate"] = s.success_rate;
  o["average_latency_ms"] = s.average_latency_ms;
  o["throughput_tps"] = s.throughput_tps;
  o["top_models"] = std::move(rows);
  return o;
}

}  // namespace qv::keys
