// The tolerant readers of the gateway's key, group and support answers: any JSON is read or
// skipped, never a crash, and every record they keep can be written.
#include "fuzz_support.hpp"
#include "keys/support_info.hpp"
#include "keys/token_records.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [body, about] = fuzz::split_two(fuzz::as_text(data, size));
  auto value = json::parse_json(body);
  if (!value) return 0;
  for (const auto& token : keys::collect_tokens(keys::token_list_items(*value))) {
    (void)keys::token_summary_to_json(token).dump();
  }
  (void)keys::extract_token_key(*value);
  for (const auto& group : keys::normalize_groups(keys::parse_groups(*value))) {
    (void)keys::token_group_to_json(group).dump();
  }
  // The about text reaches the reader as a decoded JSON string, so always as UTF-8.
  if (text::is_valid_utf8(about)) {
    (void)keys::support_info_to_json(keys::build_support_info(*value, about, "https://gateway.example")).dump();
  }
  return 0;
}
