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
# One already running for this prefix (a run before this one) serves too.
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
wine cmd /c exit </dev/null >/dev/null 2>&1
cd "$build"
ctest --output-on-failure --timeout 300 "$@"

# molvanex.exe on a pseudo-terminal read back through libvterm: a native
# test (tests/e2e/wine_pty_test.cpp) of the POSIX build in build/
# (scripts/test.sh), brought up to date here. Without that build it is
# left out, and says so.
native="$root/build"
if [[ -f $native/CMakeCache.txt ]]; then
  cmake --build "$native" --target wine_pty_tests -j2 >/dev/null
  MOLVANEX_WINDOWS_EXE="$build/molvanex.exe" timeout 240 "$native/tests/wine_pty_tests" --gtest_color=no
else
  echo "wine_pty_tests left out: no POSIX build in $native (scripts/test.sh makes it)"
fi
