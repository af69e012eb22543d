// The settings.json merge: merging into its own result changes nothing, and whatever is written
// reads back.
#include "fuzz_support.hpp"
#include "support/json.hpp"
#include "tools/config_files.hpp"
#include "tools/configure.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto entries = tools::claude_env_entries("sk-fuzz", "https://gateway.example");
  auto merged = tools::merge_claude_settings(std::string(fuzz::as_text(data, size)), entries);
  if (!merged) return 0;
  auto written = tools::render_json_config(*merged);
  auto again = tools::merge_claude_settings(written, entries);
  fuzz::require(again.ok(), "the merge refuses the file it wrote");
  fuzz::require(tools::render_json_config(*again) == written, "a second merge changed the file");
  return 0;
}
