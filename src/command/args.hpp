#pragma once
// The argument reader of every call from the interface: the dispatcher's commands and the
// shell's plugin operations read their arguments here, so both answer with the same texts:
//   invalid args `KEY` for command `NAME`: REASON
#include <cstdint>
#include <string>
#include <string_view>

#include "command/command.hpp"

namespace qv::command {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// The reason for an argument that is not there.
std::string missing_key_text(std::string_view command, std::string_view key);
// The reason for a value of the wrong kind: "invalid type: FOUND, expected EXPECTED".
std::string mismatch_text(const Json& found, std::string_view expected);

// Value readers; a failure is the reason alone.
Result<std::string> read_text(const Json& v);
Result<std::int64_t> read_i64(const Json& v);
Result<std::uint64_t> read_u64(const Json& v);
Result<double> read_number(const Json& v);
Result<bool> read_boolean(const Json& v);
Result<Json> read_object(const Json& v);

// Decodes the row's arguments in order; the first failure is the whole answer.
Result<Args> decode_args(const CommandRow& row, const Payload& payload);

}  // namespace qv::command
