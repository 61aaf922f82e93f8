#!/usr/bin/env bash
# Runs the Windows build's tests (scripts/build-windows.sh builds them)
# under wine, with a wine prefix of their own in build-windows/.
#
# One wineserver is started first and kept (-p) for the whole run, and
# stopped at the end: a wine program started without a running wineserver
# starts one itself, and that one inherits the test's output pipe and keeps
# CTest waiting for it long after the test ended.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-windows"
export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# No wine desktop integration, no Mono or Gecko installers: a bare prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
cd "$build"
ctest --output-on-failure --timeout 300 "$@"
