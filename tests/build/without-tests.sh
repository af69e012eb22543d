#!/usr/bin/env bash
# A first build with the tests off, as a packager or a user starts: a fresh configure of the
# source tree with QV_BUILD_TESTS=OFF and no build type, then the build of everything it
# defines, in a scratch folder. The folder is removed when the build succeeds.
#
# Usage: without-tests.sh SOURCE_DIR SCRATCH_DIR GENERATOR JOBS [CMAKE-OPTION...]
set -euo pipefail
src=$1
dir=$2
generator=$3
jobs=$4
shift 4

rm -rf "$dir"
cmake -S "$src" -B "$dir" -G "$generator" -DQV_BUILD_TESTS=OFF "$@"
# At a lower priority: the tests that run beside it measure time.
nice -n 10 cmake --build "$dir" -j"$jobs"
for program in quenvara-assistant quenvara-invoke; do
  [[ -x "$dir/$program" ]] || { echo "without-tests: $program was not built" >&2; exit 1; }
done
echo "without-tests: ok"
rm -rf "$dir"
