#!/usr/bin/env bash
# An end-to-end run leaves nothing behind in the temporary folder, even when a process of the run
# outlives its test: run.sh runs fixtures/straggler.mjs with a temporary folder of its own, which
# must be empty once run.sh has ended.
#
# Usage: leftovers.sh PROGRAM SCRATCH_DIR UI_DIST X11_CLOSE_TOOL
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(realpath -m "$2")

rm -rf "$scratch"
mkdir -p "$scratch/tmp"
TMPDIR="$scratch/tmp" QV_E2E_FILES="$here/fixtures/straggler.mjs" \
  "$here/run.sh" "$1" "$scratch/screenshots" "$3" "$4"
# The straggler writes every 0.1 s for 10 s: a moment is enough to see it write again.
sleep 1
left=$(find "$scratch/tmp" -mindepth 1)
if [[ -n "$left" ]]; then
  echo "leftovers: the run left behind:" >&2
  echo "$left" >&2
  exit 1
fi
rm -rf "$scratch"
echo "leftovers: ok"
