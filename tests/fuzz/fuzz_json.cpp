// The strict JSON reader: whatever it accepts, written out and read again, is the same value.
#include "fuzz_support.hpp"
#include "support/json.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::as_text(data, size);
  auto node = json::parse(text);
  if (!node) return 0;
  auto value = json::to_json(*node);
  auto written = value.dump();
  auto again = json::parse_json(written);
  fuzz::require(again.ok(), "the reader refuses what the writer wrote");
  fuzz::require(*again == value, "a value changed on its way out and back");
  fuzz::require(again->dump() == written, "the written text is not stable");
  return 0;
}
