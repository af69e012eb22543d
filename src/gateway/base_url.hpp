#pragma once
#include <string>
#include <string_view>

namespace qv::gateway {

// Trims Unicode white space, removes every trailing "/", and falls back to the gateway's
// default address when nothing is left.
std::string normalize_base_url(std::string_view base_url);

}  // namespace qv::gateway
