#pragma once
// The shell's ready-made plugins: single instance, opener and process.
#include <functional>
#include <string>
#include <vector>

#include "shell/plugin.hpp"

namespace qv::shell::plugins {

// A later launch hands over to the running process, which calls `callback` on its main thread.
Plugin single_instance(std::function<void(App&, std::vector<std::string>, std::string)> callback);

// plugin:opener|open_url {url}: opens the address with the default program when the opener's
// scope allows it. With `intercept_links` the link clicks of every page are taken over too.
Plugin opener(bool intercept_links);

// plugin:process|exit {code?} and plugin:process|restart.
Plugin process();

}  // namespace qv::shell::plugins
