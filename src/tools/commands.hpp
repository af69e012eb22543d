#pragma once
// The commands of the AI tools' environment, configuration and backups.
#include <vector>

#include "command/command.hpp"

namespace qv::tools {

std::vector<command::CommandRow> commands();

}  // namespace qv::tools
