#pragma once
// The commands of wallet, orders and payment.
#include <vector>

#include "command/command.hpp"

namespace qv::wallet {

std::vector<command::CommandRow> commands();

}  // namespace qv::wallet
