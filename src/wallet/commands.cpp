#include "app/command_table.hpp"

namespace qv::wallet {

std::vector<app::CommandRow> commands() { return {}; }

}  // namespace qv::wallet
