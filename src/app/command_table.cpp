/*
 * Joins the rows of five sources once, on first use; the vector then stays unchanged, so pointers
 * to its rows remain valid.
 */
#include "app/command_table.hpp"

namespace qv::app {

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = [] {
    std::vector<CommandRow> rows;
    for (auto part : {app_commands(), gateway::commands(), keys::commands(), wallet::commands(), tools::commands()}) {
      for (auto& row : part) rows.push_back(std::move(row));
    }
    return rows;
  }();
  return table;
}

}  // namespace qv::app
