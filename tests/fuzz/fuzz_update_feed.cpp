// The update feed's answer and the version order: no answer crashes the reader, an offered
// release is always newer, and the order is antisymmetric.
#include "fuzz_support.hpp"
#include "updater/feed.hpp"
#include "updater/semver.hpp"

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [first, second] = fuzz::split_two(fuzz::as_text(data, size));
  auto current = updater::parse_semver("0.1.0");
  if (auto release = updater::read_feed_answer(first, *current, "linux-x86_64"); release && *release) {
    auto offered = updater::parse_semver((*release)->version);
    fuzz::require(offered.has_value(), "an offered version does not parse");
    fuzz::require(updater::compare(*offered, *current) > 0, "an offered version is not newer");
  }
  auto a = updater::parse_semver(first);
  auto b = updater::parse_semver(second);
  if (a && b) {
    auto ab = updater::compare(*a, *b);
    auto ba = updater::compare(*b, *a);
    fuzz::require((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the version order is not antisymmetric");
  }
  return 0;
}
