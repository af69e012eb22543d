#!/usr/bin/env bash
# Configures and builds the default preset (program, command driver, tests).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake --preset default >/dev/null
cmake --build build -j"$(nproc)"
