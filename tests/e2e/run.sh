#!/usr/bin/env bash
# End-to-end run: a private X server (Xvfb), a private D-Bus session, WebKitWebDriver on a free
# port, and the Node tests, which launch the real program. Everything the program writes goes to
# a temporary home in a folder of the temporary folder (TMPDIR, else /tmp); every process of the
# run is ended and the folder removed on the way out.
#
# Usage: run.sh PROGRAM SCREENSHOT_DIR UI_DIST X11_CLOSE_TOOL
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

# A private network namespace (loopback only) where the system allows one, so the fixed loopback
# ports of the fake servers never meet another run on the same machine.
if [[ "${1:-}" != "--inside-bus" && -z "${QV_E2E_NETNS:-}" ]] && command -v unshare >/dev/null &&
   command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  export QV_E2E_NETNS=1
  exec unshare -n -- bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

# A private home for one test file: local storage, keys and settings of the program stay in
# here, so no file sees what an earlier one left behind. The "system browser" of that home records
# what the program asks it to open.
fresh_home() {
  local home=$1
  export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
  export XDG_CACHE_HOME="$home/.cache"
  mkdir -p "$HOME" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  export QV_E2E_OPENED="$home/opened.log"
  cat >"$home/fake-browser" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$QV_E2E_OPENED"
SCRIPT
  chmod +x "$home/fake-browser"
  cat >"$XDG_DATA_HOME/applications/qv-fake-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Fake browser
Exec=$home/fake-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;
NoDisplay=true
DESKTOP
  cat >"$XDG_CONFIG_HOME/mimeapps.list" <<MIME
[Default Applications]
x-scheme-handler/http=qv-fake-browser.desktop
x-scheme-handler/https=qv-fake-browser.desktop
x-scheme-handler/mailto=qv-fake-browser.desktop
x-scheme-handler/tel=qv-fake-browser.desktop
MIME
}

if [[ "${1:-}" == "--inside-bus" ]]; then
  shift
  cd "$here"
  # QV_E2E_FILES picks test files (a space-separated list of names or globs, expanded here); all
  # of them by default.
  # shellcheck disable=SC2206
  files=(${QV_E2E_FILES:-./*.test.mjs})
  driver=""
  stop_driver() {
    if [[ -n "$driver" ]]; then kill "$driver" 2>/dev/null || true; wait "$driver" 2>/dev/null || true; fi
    driver=""
  }
  trap stop_driver EXIT
  status=0
  n=0
  for file in "${files[@]}"; do
    n=$((n + 1))
    # Each file in a home of its own, with a driver that hands that home to the program.
    fresh_home "$QV_E2E_TMP/home-$n"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    WebKitWebDriver --port="$port" >>"$QV_E2E_TMP/driver.log" 2>&1 &
    driver=$!
    for _ in $(seq 1 100); do
      if python3 -c "import socket,sys; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null; then break; fi
      sleep 0.1
    done
    export DRIVER_URL="http://127.0.0.1:$port"
    node --test --test-concurrency=1 --test-timeout=240000 --test-reporter=spec "$file" || status=1
    stop_driver
  done
  exit $status
fi

program=$(realpath "$1")
export QV_E2E_SCREENSHOTS=$(realpath -m "$2")
export QV_E2E_UI_DIST=$(realpath "$3")
export QV_E2E_CLOSE_TOOL=$(realpath "$4")
export QV_E2E_PROGRAM="$program"

tools=(Xvfb dbus-run-session WebKitWebDriver xdotool xwininfo xprop gdbus import node npm python3)
[[ "${QV_E2E_KEYRING:-}" == 1 ]] && tools+=(gnome-keyring-daemon secret-tool)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-e2e.XXXXXX")
export QV_E2E_TMP="$tmp"
xvfb=""

# The processes of this run: those that carry its folder in their environment (grep itself runs
# without it).
run_processes() {
  local files file
  files=$(env -u QV_E2E_TMP grep -lsxzF "QV_E2E_TMP=$tmp" /proc/[0-9]*/environ || true)
  for file in $files; do
    file=${file#/proc/}
    echo "${file%/environ}"
  done
}

cleanup() {
  # Programs that a failed test left behind lose their bus and their display here and end.
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  # A child that outlives its program (the `npm root -g` of a tool scan writes its log under the
  # test's home when it ends) would write into the folder after its removal: end them all first.
  local pids
  pids=$(run_processes)
  if [[ -n "$pids" ]]; then
    # shellcheck disable=SC2086
    kill $pids 2>/dev/null || true
    for _ in $(seq 1 50); do
      pids=$(run_processes)
      [[ -z "$pids" ]] && break
      sleep 0.1
    done
    # shellcheck disable=SC2086
    [[ -z "$pids" ]] || kill -KILL $pids 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The packages of the tests, as the lock file pins them.
if [[ ! -f "$here/node_modules/.package-lock.json" || "$here/package-lock.json" -nt "$here/node_modules/.package-lock.json" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
fi

# The daemons of the run (X server, session bus) get a home of their own; each test file gets a
# fresh one (fresh_home above).
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS
# The program allows automation (WebDriver, the test-only tray action) only with this switch.
export QUENVARA_AUTOMATION=1

# A private X server on a free display.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
[[ -s "$tmp/display" ]] || { echo "e2e: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"

# The session bus may start every service the system offers except a Secret Service, so that the
# token protection keeps its key in the file, as without a desktop keyring; keyring.test.mjs
# starts a keyring daemon of its own.
services="$tmp/dbus-services"
mkdir -p "$services"
for dir in /usr/local/share/dbus-1/services /usr/share/dbus-1/services; do
  for file in "$dir"/*.service; do
    [[ -f "$file" && ! -e "$services/$(basename "$file")" ]] || continue
    grep -qx 'Name=org.freedesktop.secrets' "$file" || ln -s "$file" "$services/"
  done
done
cat >"$tmp/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=$tmp</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

mkdir -p "$QV_E2E_SCREENSHOTS"
status=0
dbus-run-session --config-file="$tmp/session.conf" -- "$0" --inside-bus || status=$?
if [[ $status -ne 0 ]]; then
  echo "--- WebKitWebDriver log ---" >&2
  tail -n 40 "$tmp/driver.log" >&2 || true
fi
exit $status
