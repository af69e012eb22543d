#pragma once
// The full command list: the app's own commands and every feature's, and the one dispatcher
// that serves them to the window and to the command driver.
#include <vector>

#include "command/dispatcher.hpp"

namespace qv::app {

// app_version and toggle_balance_hud.
std::vector<command::CommandRow> commands();

// Every command, in the order app, sites, gateway, keys, wallet, tools.
std::vector<command::CommandRow> all_commands();

// The dispatcher over all_commands(); built on first use and never torn down, so that
// detached tasks can still reach their rows at exit.
const command::Dispatcher& dispatcher();

}  // namespace qv::app
