#!/usr/bin/env bash
# Builds molvanex with its tests and runs every test. Installs what is missing
# first. The mount and FUSE tests need root (they skip, saying so, without it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --tests
# The FUSE test drive needs the kernel's fuse device.
if [[ ! -e /dev/fuse && $(id -u) -eq 0 ]]; then modprobe fuse 2>/dev/null || true; fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANEX_WERROR=ON >/dev/null
cmake --build "$root/build" -j2
cd "$root/build"
# Eight at a time on two cores: the runs of the real program ("real") spend
# most of their time sitting out its real pauses, and the in-process tests
# ("fast", `ctest -L fast`) fill the cores meanwhile.
ctest --output-on-failure -j8 --timeout 300
