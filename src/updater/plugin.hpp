#pragma once
// The updater plugin: the interface's plugin:updater|check, download, install and
// download_and_install. Settings come from the "updater" section of the configuration.
#include "shell/plugin.hpp"
#include "updater/updater.hpp"

namespace qv::updater {

// With this build's settings; a successful installation ends the process through the shell's
// exit (code 0) once the restart is set up.
shell::Plugin make_plugin();

// With the given settings; an unset hand-over is the platform's own, as above.
shell::Plugin make_plugin(Settings settings);

}  // namespace qv::updater
