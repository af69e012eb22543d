#!/usr/bin/env bash
# Start-up, memory, bridge and usage-summary cost of the program against a bare web view and a
# plain libcurl loop, measured in one run with interleaved rounds. Prints each figure with its
# floor and ratio (medians, spread min–max over the rounds). A benchmark, not a test: it fails
# only when something cannot be built or started, never on a figure.
#
#   bench/run.sh [--rounds N] [--program-mode auto|default|never] [--only start,bridge,usage,lists]
#                [--program PATH --invoke PATH]      (defaults: build/quenvara-assistant, build/quenvara-invoke)
#                [--lists-program PATH] [--lists-cases keys:10000x2000,orders:10000]
#
# "lists" (not run unless named in --only) measures long gateway lists in the real window with
# the loopback build of the end-to-end run (build/quenvara-assistant-e2e): see bench/lists.mjs.
#
# Builds the program and the command driver in ./build (configured with the default preset when
# missing) and the bench's own programs in ./build/bench. The programs run like the end-to-end
# tests run them: a private X server (Xvfb), a private D-Bus session, a private home, a private
# network namespace where the system allows one. The machine may be shared with other work:
# compare medians, and read the spread.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)

if [[ "${1:-}" == "--inside" ]]; then
  shift
  exec python3 "$root/bench/measure.py" --program "$root/build/quenvara-assistant" \
    --invoke "$root/build/quenvara-invoke" --tools "$root/build/bench" \
    --lists-program "$root/build/quenvara-assistant-e2e" "$@"
fi

# Build first, outside the network namespace (the interface build may need the npm registry).
# QV_BENCH_BUILT=1 skips it (e.g. to measure copies given with --program and --invoke).
if [[ -z "${QV_BENCH_BUILT:-}" ]]; then
  [[ -f "$root/build/build.ninja" ]] || cmake --preset default -S "$root" >/dev/null
  cmake --build "$root/build" -j4 --target quenvara-assistant quenvara-invoke quenvara-assistant-e2e qv_fake_program >/dev/null
  cmake -S "$root/bench" -B "$root/build/bench" -G Ninja >/dev/null
  cmake --build "$root/build/bench" -j4 >/dev/null
  export QV_BENCH_BUILT=1
fi

# A private network namespace (loopback only) where the system allows one.
if [[ -z "${QV_BENCH_NETNS:-}" ]] && command -v unshare >/dev/null && command -v ip >/dev/null &&
   unshare -n true 2>/dev/null; then
  export QV_BENCH_NETNS=1
  exec unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

for tool in Xvfb dbus-run-session WebKitWebDriver python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/qv-bench.XXXXXX)
xvfb=""
cleanup() {
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS QUENVARA_AUTOMATION BENCH_AUTOMATION

exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
[[ -s "$tmp/display" ]] || { echo "bench: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

# The session bus starts the accessibility bus for the windows; its notices are no figures.
dbus-run-session -- "$0" --inside "$@" 2> >(grep -v -e '^dbus-daemon' -e '^SpiRegistry' >&2)
