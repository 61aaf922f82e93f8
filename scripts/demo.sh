#!/usr/bin/env bash
# Builds molvanex and runs it in a scratch folder that holds a generated
# sample template, so you can try a customization without ZIRVO itself.
# Run it again for a fresh folder; the folder of each run is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build-demo" -DMOLVANEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build-demo" -j2 >/dev/null
demo=$(mktemp -d /tmp/molvanex-demo-XXXXXX)
"$root/build-demo/make-sample-template" "$demo/ZIRVO20.BIN"
cd "$demo"
status=0
"$root/build-demo/molvanex" || status=$?
echo
echo "molvanex ended with status $status. The demo folder is $demo:"
ls -l "$demo"
