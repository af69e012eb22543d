#!/usr/bin/env bash
# Sets up what is missing, builds, and runs the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
if [ ! -x build/quenvara-assistant ]; then
  echo "run: the program was not built (see the build output above)" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; starting the program under Xvfb on :99 (no window will be visible)" >&2
  exec xvfb-run -n 99 -s "-screen 0 1600x1000x24" dbus-run-session -- build/quenvara-assistant
fi
exec build/quenvara-assistant
