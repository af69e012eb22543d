#!/usr/bin/env bash
# The Windows leg: cross-builds the core, the command driver and the unit and command tests
# for Windows (x86_64, mingw-w64) and runs them under Wine. No window is built for Windows.
#
# Installs the cross toolchain and Wine when missing (Debian packages), builds the libraries
# from Debian source once (scripts/windows-deps.sh, cached in build-windows-deps), then the
# `windows` preset into build-windows. QV_JOBS sets the parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QV_JOBS:-$(nproc)}

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64 autoconf automake libtool dpkg-dev
  cmake ninja-build python3 libasio-dev nlohmann-json3-dev libtomlplusplus-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-windows: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

QV_JOBS=$jobs scripts/windows-deps.sh >/dev/null

# One Wine prefix for the build (test discovery) and the tests, without a display and without
# the Mono and Gecko installers; one wineserver kept running so that each start is quick.
export WINEPREFIX="$PWD/build-windows-deps/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
# A server left from an interrupted run of this prefix would refuse the persistent one.
"$wineserver" -k 2>/dev/null || true
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-windows: creating the Wine prefix"
  "$wine" wineboot --init </dev/null >/dev/null 2>&1
  "$wineserver" -w  # its server saves the new registry and ends
fi
"$wineserver" -p
# Wine's own services start with the first program and stop after the last one; started by a
# test, they would hold its output pipe open until the end of the run. A program waiting
# on its input, which this script holds open, keeps them up from here on, writing nowhere.
keeper_input="$WINEPREFIX/keeper-input"
rm -f "$keeper_input"
mkfifo "$keeper_input"
"$wine" cmd.exe /k <"$keeper_input" >/dev/null 2>&1 &
exec 4>"$keeper_input"
trap 'exec 4>&-; "$wineserver" -k 2>/dev/null || true; rm -f "$keeper_input"' EXIT

scripts/configure.sh windows build-windows
cmake --build build-windows -j"$jobs"
ctest --test-dir build-windows --output-on-failure -j"$jobs" --timeout 300
