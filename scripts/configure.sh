#!/usr/bin/env bash
# Configures a preset's build folder when it has none yet, or when QV_WERROR (set by
# scripts/test.sh) asks for another value than the folder holds; otherwise leaves it as it is,
# so that the build after it configures nothing.
#
#   scripts/configure.sh PRESET BUILD_DIR [CMAKE-OPTION...]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
dir=$2
shift 2
options=("$@")
[ -z "${QV_WERROR:-}" ] || options+=(-DQV_WERROR="$QV_WERROR")
if [ -f "$dir/CMakeCache.txt" ] &&
   { [ -z "${QV_WERROR:-}" ] || grep -qx "QV_WERROR:BOOL=$QV_WERROR" "$dir/CMakeCache.txt"; }; then
  exit 0
fi
cmake --preset "$preset" "${options[@]}" >/dev/null
