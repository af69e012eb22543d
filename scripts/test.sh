#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: unit and command tests, the interface's
# unit tests, and the end-to-end tests of the real window (ctest runs them all); then the
# Windows leg (scripts/test-windows.sh: the core and the tests built for Windows, run under Wine).
# QV_JOBS sets the parallelism of every step (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
# Its builds (Linux, fuzz and Windows) treat a warning in the project's own code as an error, so
# that a new one fails the run here and in CI. scripts/run.sh alone builds without: a newer
# compiler's new warning does not stop a user's build.
export QV_WERROR=ON
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j"${QV_JOBS:-$(nproc)}" --timeout 900
# Each fuzz driver for a bounded time on its seed corpus; an input that breaks one fails the run.
scripts/fuzz.sh 20
scripts/test-windows.sh
