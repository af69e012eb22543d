#pragma once
// The gateway's commands: sign-in and token check.
#include <vector>

#include "command/command.hpp"

namespace qv::gateway {

std::vector<command::CommandRow> commands();

}  // namespace qv::gateway
