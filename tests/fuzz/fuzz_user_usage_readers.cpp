// The strict records: the user and sign-in records, the usage statistic and the performance
// summary. An accepted user record is written and read back unchanged.
#include "fuzz_support.hpp"
#include "gateway/records.hpp"
#include "keys/performance.hpp"
#include "keys/usage.hpp"
#include "support/json.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto node = json::parse(fuzz::as_text(data, size));
  if (!node) return 0;
  if (auto user = gateway::read_user_profile(*node)) {
    auto written = gateway::user_profile_to_json(*user).dump();
    auto again = json::parse(written);
    fuzz::require(again.ok(), "a written user record does not parse");
    auto reread = gateway::read_user_profile(*again);
    fuzz::require(reread.ok(), "a written user record is refused");
    fuzz::require(gateway::user_profile_to_json(*reread).dump() == written, "a user record changed");
  }
  (void)gateway::read_login_data(*node);
  (void)keys::read_usage_stat(*node);
  if (auto models = keys::read_perf_summary(*node)) {
    (void)keys::perf_health_summary_to_json(keys::summarize_performance(*models)).dump();
  }
  return 0;
}
