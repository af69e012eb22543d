#pragma once
// Standard base64 (with padding), as libsodium writes and reads it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::base64 {

std::string encode(const std::vector<std::uint8_t>& bytes);
// The whole text must be base64; anything else gives nothing.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace qv::base64
