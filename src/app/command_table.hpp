#pragma once
// Each subsystem contributes the rows of its commands; the table is their concatenation.
#include <vector>

#include "app/dispatcher.hpp"

namespace qv::app {
std::vector<CommandRow> app_commands();  // app_version, toggle_balance_hud, the site commands
}
namespace qv::gateway {
std::vector<app::CommandRow> commands();
}
namespace qv::keys {
std::vector<app::CommandRow> commands();
}
namespace qv::wallet {
std::vector<app::CommandRow> commands();
}
namespace qv::tools {
std::vector<app::CommandRow> commands();
}
