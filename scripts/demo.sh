#!/usr/bin/env bash
# Builds molvanex and runs it in a scratch folder that holds a generated
# sample template, so you can try a customization without ZIRVO itself.
# Run it again for a fresh folder; the folder of each run is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Each step says what it does, and the build shows its own progress: the
# first build takes a while.
step() { printf '\n==> %s\n' "$*"; }
step "Checking for the compiler and CMake (installed with apt-get when missing)"
"$root/scripts/install-deps.sh"
step "Configuring the build in $root/build-demo"
cmake -S "$root" -B "$root/build-demo" -DMOLVANEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
step "Building molvanex (the first build takes a minute or so)"
cmake --build "$root/build-demo" -j2
demo=$(mktemp -d /tmp/molvanex-demo-XXXXXX)
step "Making a sample template, $demo/ZIRVO20.BIN"
"$root/build-demo/make-sample-template" "$demo/ZIRVO20.BIN"
step "Starting molvanex in $demo"
# A moment to read that before the program's screen covers the build's output.
sleep 1
cd "$demo"
status=0
"$root/build-demo/molvanex" || status=$?
echo
echo "molvanex ended with status $status. The demo folder is $demo:"
ls -l "$demo"
