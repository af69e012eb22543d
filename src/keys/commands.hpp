#pragma once
// The commands of API keys, usage and the dashboard's figures.
#include <vector>

#include "command/command.hpp"

namespace qv::keys {

std::vector<command::CommandRow> commands();

}  // namespace qv::keys
