#pragma once
// Installing Node.js with winget and the two command-line tools with npm.
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace qv::tools {

// True for an https address that can stand on a command line as it is: a host, and only
// characters that no shell or command interpreter treats specially.
bool is_safe_mirror_url(std::string_view url);

// The npm command line for a package with the registry and distribution mirrors; a missing or
// unsafe mirror is refused.
Result<std::string> npm_install_line(std::string_view package, std::string_view registry, std::string_view dist_url);

// Installs one target; blocking.
Status install_tool(std::string_view tool);

}  // namespace qv::tools
