#pragma once
// A version from its text, for the updater's tests; a failed expectation when it does not parse.
#include <gtest/gtest.h>

#include "updater/semver.hpp"

namespace qv::test {

inline updater::SemVer v(const char* text) {
  auto parsed = updater::parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(updater::SemVer{});
}

}  // namespace qv::test
