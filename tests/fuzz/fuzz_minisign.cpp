// The minisign key and signature readers, and the check of a signature against a key.
#include "fuzz_support.hpp"
#include "updater/minisign.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [key_text, sig_text] = fuzz::split_two(fuzz::as_text(data, size));
  auto key = updater::minisign::parse_public_key(key_text);
  auto sig = updater::minisign::parse_signature(sig_text);
  if (key && sig) (void)updater::minisign::verify(*key, *sig, "package bytes");
  return 0;
}
