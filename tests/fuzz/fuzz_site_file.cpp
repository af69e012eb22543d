// The watched-site file: an accepted file, written back, reads as the same store and is written
// the same way again.
#include "sites/records.hpp"
#include "fuzz_support.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto store = sites::deserialize_monitor_store(fuzz::as_text(data, size));
  if (!store) return 0;
  auto text = sites::monitor_store_file_text(*store);
  auto again = sites::deserialize_monitor_store(text);
  fuzz::require(again.ok(), "the store refuses the file it wrote");
  fuzz::require(sites::monitor_store_file_text(*again) == text, "the file changed on a second round");
  return 0;
}
