#!/usr/bin/env bash
# Configures and builds the default preset (program, command driver, tests). QV_JOBS sets the
# parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/configure.sh default build
cmake --build build -j"${QV_JOBS:-$(nproc)}"
