#include "app/command_table.hpp"

namespace qv::keys {

std::vector<app::CommandRow> commands() { return {}; }

}  // namespace qv::keys
