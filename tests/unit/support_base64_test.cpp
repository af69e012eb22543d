/*
 * Pins the Base64 codec in both directions: seven bytes must survive encoding and decoding, and
 * malformed text must yield an empty optional.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/json.hpp"

using namespace qv;

#include "support/base64.hpp"

TEST(Base64, RoundTripAndRefusals) {
  // Seven bytes leave one over after two groups of three, which forces the double padding.
  std::vector<std::uint8_t> bytes = {0, 1, 2, 250, 251, 252, 253};
  EXPECT_EQ(base64::encode(bytes), "AAEC+vv8/Q==");
  EXPECT_EQ(base64::decode("AAEC+vv8/Q=="), bytes);
  EXPECT_EQ(base64::decode(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(base64::decode("AAEC+vv8/Q").has_value());   // padding missing
  EXPECT_FALSE(base64::decode("AAEC +vv8").has_value());     // a blank inside
  EXPECT_FALSE(base64::decode("AAEC+vv8/Q==x").has_value());  // trailing data
}
