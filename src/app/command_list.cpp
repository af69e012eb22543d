/*
 * Joins the rows of six features into one list and builds the shared dispatcher from it.
 */
#include "app/commands.hpp"

#include "gateway/commands.hpp"
#include "keys/commands.hpp"
#include "sites/commands.hpp"
#include "tools/commands.hpp"
#include "wallet/commands.hpp"

namespace qv::app {

std::vector<command::CommandRow> all_commands() {
  std::vector<command::CommandRow> rows;
  // Elements of an initializer list are const, so part is a copy, and its rows can be moved out.
  for (auto part : {app::commands(), sites::commands(), gateway::commands(), keys::commands(), wallet::commands(),
                    tools::commands()}) {
    for (auto& row : part) rows.push_back(std::move(row));
  }
  return rows;
}

const command::Dispatcher& dispatcher() {
  static const auto* instance = new command::Dispatcher(all_commands());
  return *instance;
}

}  // namespace qv::app
