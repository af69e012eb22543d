#!/usr/bin/env bash
# The Debian package, end to end: made by CPack from the existing build (nothing is compiled
# again), its fields and files checked, the menu entry and the AppStream data validated, lintian
# run on it (an error fails), then unpacked into a scratch root whose program is started under a
# private X server and D-Bus session until its window shows.
#
# Usage: run.sh BUILD_DIR
set -euo pipefail

build=$(realpath "$1")
app_id=com.quenvara.monitor
title='岚汀驿助手'

tree=$(cd "$(dirname "$0")/../.." && pwd)

for tool in cpack dpkg-deb desktop-file-validate appstreamcli lintian node Xvfb dbus-run-session xdotool xprop import convert; do
  command -v "$tool" >/dev/null || { echo "package: $tool is not installed" >&2; exit 1; }
done

tmp=$(mktemp -d /tmp/qv-package.XXXXXX)
xvfb=""
program=""
cleanup() {
  if [[ -n "$program" ]]; then kill "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; fi
  if [[ -n "$xvfb" ]]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

# --- The package ---
rm -f "$build"/package/quenvara-assistant_*.deb
(cd "$build" && cpack -G DEB >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/package/quenvara-assistant_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one package, found: ${debs[*]}"
deb=${debs[0]}
echo "== $(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb --field "$deb" Package Version Architecture Section Installed-Size Depends

depends=$(dpkg-deb --field "$deb" Depends)
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libayatana-appindicator3-1 libsecret-1-0 libcurl4 libsodium23 \
           libbrotli1 libzip4 fonts-noto-cjk; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends does not name $lib: $depends"
done

# --- Its files, unpacked into a scratch root ---
root="$tmp/root"
dpkg -x "$deb" "$root"
actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./|/|' | sort)
expected=$(
  echo /usr/bin/quenvara-assistant
  echo /usr/share/applications/$app_id.desktop
  for size in 16 22 24 32 48 64 128 256 512; do echo "/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"; done
  echo /usr/share/metainfo/$app_id.metainfo.xml
  echo /usr/share/doc/quenvara-assistant/copyright
  echo /usr/share/doc/quenvara-assistant/changelog.gz
)
expected=$(sort <<<"$expected")
echo "== files (${SECONDS} s)"
echo "$actual"
[[ "$actual" == "$expected" ]] || { diff <(echo "$expected") <(echo "$actual") >&2 || true; fail "unexpected file list"; }
[[ -x "$root/usr/bin/quenvara-assistant" ]] || fail "the program is not executable"

echo "== desktop-file-validate (${SECONDS} s)"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
echo "== appstreamcli validate (${SECONDS} s)"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"

echo "== lintian (${SECONDS} s)"
# Errors fail the test; warnings are printed.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

# The copyright file names every package that the interface ships in the program.
doc="$root/usr/share/doc/quenvara-assistant"
for dep in $(node -e 'for (const n of Object.keys(require(process.argv[1]).dependencies ?? {})) console.log(n)' \
               "$tree/ui/package.json"); do
  grep -Eq "^Files:.* ui/node_modules/$dep/\*( |$)" "$doc/copyright" ||
    fail "the copyright file has no Files: ui/node_modules/$dep/* paragraph"
done
changes_top=$(zcat "$doc/changelog.gz" | head -n1)
[[ "$changes_top" == "quenvara-assistant ($(dpkg-deb --field "$deb" Version)) "* ]] ||
  fail "the changelog's newest entry is not this version: $changes_top"

entry() { sed -n "s/^$1=//p" "$root/usr/share/applications/$app_id.desktop"; }
[[ "$(entry Name)" == "$title" ]] || fail "the entry's name is $(entry Name)"
[[ -x "$root/usr/bin/$(entry Exec)" ]] || fail "the entry starts $(entry Exec), which the package lacks"
[[ -f "$root/usr/share/icons/hicolor/48x48/apps/$(entry Icon).png" ]] || fail "no icon named $(entry Icon)"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
  fail "the AppStream data does not launch the entry"

# --- The unpacked program shows its window ---
echo "== the installed program (${SECONDS} s)"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_CONFIG_HOME="$tmp/home/.config"
export XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS QUENVARA_AUTOMATION
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 1 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
[[ -s "$tmp/display" ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$tmp/display")"

export QV_PROGRAM="$root/usr/bin/$(entry Exec)" QV_TMP="$tmp" QV_TITLE="$title"
dbus-run-session -- bash -c '
  set -euo pipefail
  "$QV_PROGRAM" >"$QV_TMP/program.log" 2>&1 &
  pid=$!
  trap "kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true" EXIT
  for _ in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --name "^$QV_TITLE\$" 2>/dev/null | head -n1 || true)
    [[ -n "$window" ]] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.2
  done
  [[ -n "$window" ]] || { echo "package: no window appeared" >&2; cat "$QV_TMP/program.log" >&2; exit 1; }
  echo "== window shown, $SECONDS s after the start"
  xprop -id "$window" WM_CLASS >"$QV_TMP/wm_class"
  # The embedded page has painted once the window holds more than its blank background.
  colours=0
  for _ in $(seq 1 150); do
    colours=$(import -window "$window" png:- | convert - -format %k info:)
    (( colours > 100 )) && break
    sleep 0.2
  done
  import -window root "$QV_TMP/installed.png"
  (( colours > 100 )) || { echo "package: the window stayed blank" >&2; cat "$QV_TMP/program.log" >&2; exit 1; }
' || fail "the installed program did not show its window"
mkdir -p "$build/package-screenshots"
cp "$tmp/installed.png" "$build/package-screenshots/installed-program.png"

# The dock groups the window with the menu entry by its WM_CLASS.
echo "== window: $(cat "$tmp/wm_class") (painted at ${SECONDS} s)"
wm_instance=$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)".*/\1/p' "$tmp/wm_class")
[[ "$wm_instance" == "$(entry StartupWMClass)" ]] ||
  fail "StartupWMClass $(entry StartupWMClass) does not match the window's WM_CLASS $wm_instance"
echo "package: ok"
