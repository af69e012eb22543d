#!/usr/bin/env bash
# Builds the libFuzzer drivers (clang, AddressSanitizer, UBSan) and runs each for a bounded time
# on its committed seed corpus. New inputs found on the way go to a scratch folder, not into the
# tree; an input that breaks a driver is kept in build-fuzz/artifacts/ and the script fails.
#
#   scripts/fuzz.sh            every driver for 20 s (what the test command runs)
#   scripts/fuzz.sh 600        every driver for ten minutes
#   scripts/fuzz.sh 600 json   one driver (fuzz_json) for ten minutes
#
# QV_JOBS sets the parallelism of the build and of the runs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
only=${2:-}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
scripts/configure.sh fuzz build-fuzz "${launcher[@]}"
jobs=${QV_JOBS:-$(nproc)}
cmake --build build-fuzz -j"$jobs"

artifacts=$PWD/build-fuzz/artifacts
scratch=$(mktemp -d /tmp/qv-fuzz.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"

drivers=()
for bin in build-fuzz/fuzz_*; do
  name=${bin#build-fuzz/fuzz_}
  [ -z "$only" ] || [ "$name" = "$only" ] || continue
  drivers+=("$name")
done
[ ${#drivers[@]} -gt 0 ] || { echo "fuzz: no driver named '$only'" >&2; exit 2; }

# As many drivers at once as QV_JOBS says (default: all cores).
run_one() {
  local name=$1
  mkdir -p "$scratch/$name"
  if build-fuzz/fuzz_"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$scratch/$name" "tests/fuzz/corpus/$name" \
      >"$scratch/$name.log" 2>&1; then
    echo "fuzz $name: ok, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$name.log" | grep -o '[0-9]*$') runs"
  else
    echo "fuzz $name: FAILED" >&2
    tail -40 "$scratch/$name.log" >&2
    return 1
  fi
}
export -f run_one
export seconds scratch artifacts
printf '%s\n' "${drivers[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
