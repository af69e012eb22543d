#pragma once
// The commands of the watched-site list.
#include <vector>

#include "command/command.hpp"

namespace qv::sites {

std::vector<command::CommandRow> commands();

}  // namespace qv::sites
