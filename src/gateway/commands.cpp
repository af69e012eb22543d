#include "app/command_table.hpp"

namespace qv::gateway {

std::vector<app::CommandRow> commands() { return {}; }

}  // namespace qv::gateway
