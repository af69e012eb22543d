#pragma once
// A command's answer as text, for comparing with expected results: the compact JSON result, or
// the error text. The command runs through the real dispatcher in this process.
#include <string>

#include "support/json.hpp"

namespace qv::test {

struct Outcome {
  bool ok = false;
  std::string text;  // the compact JSON result, or the error text
};

Outcome run_command(const std::string& name, json::Json args);

// The result text; a failed expectation (and "") when the command failed.
std::string ok_text(const Outcome& o);
// The error text; a failed expectation (and "") when the command succeeded.
std::string error_text(const Outcome& o);

}  // namespace qv::test
