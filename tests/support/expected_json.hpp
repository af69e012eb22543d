#pragma once
// Expected answers written as JSON: read with the program's own reader and compared with what a
// command wrote, member order and the kind of each number included (the interface receives the
// text as written, so 1.0 is not 1), blanks and line breaks not.
#include <string_view>

#include <gtest/gtest.h>

#include "support/json.hpp"

namespace qv::test {

// A JSON text as a value that keeps its members in the order written. A text that does not read,
// or that repeats a member, fails the test and gives null.
json::Ordered ordered(std::string_view text);

// Whether the JSON text `got` holds `want` (a value, or a JSON text); on failure, where the two
// first differ and both values.
testing::AssertionResult json_is(std::string_view got, const json::Ordered& want);
testing::AssertionResult json_is(std::string_view got, const char* want);

}  // namespace qv::test
