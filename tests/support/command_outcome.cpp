/*
 * Runs a command through `dispatch` and flattens its answer to text: a result becomes compact
 * JSON, so a string keeps its quotes, while an error that is a string is given bare.
 */
#include "command_outcome.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qv::test {

Outcome run_command(const std::string& name, json::Json args) {
  auto a = dispatch(name, std::move(args));
  if (a.ok) return {true, json::dump_compact(a.value)};
  return {false, a.value.is_string() ? a.value.get<std::string>() : json::dump_compact(a.value)};
}

std::string ok_text(const Outcome& o) {
  EXPECT_TRUE(o.ok) << o.text;
  return o.ok ? o.text : "";
}

std::string error_text(const Outcome& o) {
  EXPECT_FALSE(o.ok) << o.text;
  return o.ok ? "" : o.text;
}

}  // namespace qv::test
