#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test: unit and command tests, the interface's
# unit tests, and the end-to-end tests of the real window (ctest runs them all); then the
# Windows leg (scripts/test-windows.sh: the core and the tests built for Windows, run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 900
# Each fuzz driver for a bounded time on its seed corpus; an input that breaks one fails the run.
scripts/fuzz.sh 20
scripts/test-windows.sh
