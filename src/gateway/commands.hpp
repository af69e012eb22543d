#pragma once
// The gateway's commands (sign-in and token check), and the session triple that every command
// talking to the gateway reads first.
#include <vector>

#include "command/command.hpp"

namespace qv::gateway {

inline const command::ArgSpec kApiBaseUrl{"apiBaseUrl", command::ArgKind::Text};
inline const command::ArgSpec kToken{"token", command::ArgKind::Text};
inline const command::ArgSpec kUserId{"userId", command::ArgKind::I64};

std::vector<command::CommandRow> commands();

}  // namespace qv::gateway
