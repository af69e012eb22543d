#include "app/command_table.hpp"

namespace qv::tools {

std::vector<app::CommandRow> commands() { return {}; }

}  // namespace qv::tools
