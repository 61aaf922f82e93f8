#!/usr/bin/env bash
# Builds everything -- the program, its library, the test harness and the
# tests -- with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize and runs the whole suite there. Any finding fails: a
# sanitizer aborts the process it finds something in (so the test fails), and
# this script also fails when any report was written, which catches a finding
# in a program a test started even if that test did not notice. Reports go to
# build-sanitize/sanitizer-reports/ and are printed at the end.
# Run it as root for the mount and FUSE tests, as scripts/test.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-sanitize
"$root/scripts/install-deps.sh" --tests
if [[ ! -e /dev/fuse && $(id -u) -eq 0 ]]; then modprobe fuse 2>/dev/null || true; fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANEX_SANITIZE=ON \
  -DMOLVANEX_WERROR=ON -DMOLVANEX_BUILD_TESTS=ON -DMOLVANEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j2

reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
# The build's own options (cmake/Sanitizers.cmake) apply, whatever the
# caller's environment says: they are what sends reports to $reports.
unset ASAN_OPTIONS UBSAN_OPTIONS
# The sanitizers slow everything down: a longer timeout than scripts/test.sh.
(cd "$build" && ctest --output-on-failure -j2 --timeout 600) || status=$?

shopt -s nullglob
found=("$reports"/*)
if ((${#found[@]} > 0)); then
  echo "Sanitizer reports (${#found[@]}):"
  for report in "${found[@]}"; do
    echo "==== $report"
    cat "$report"
  done
  exit 1
fi
exit "$status"
