#!/usr/bin/env bash
# Cross-builds molvanex for Windows with MinGW-w64 into build-windows/, and
# installs first, with apt-get, what this machine lacks: the cross compiler
# (the "posix" thread model, for std::thread and the like) and, for the
# tests, wine (without its recommended desktop packages). GoogleTest is
# built from the sources Debian's googletest package installs.
# Usage: scripts/build-windows.sh [--no-tests]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tests=ON
packages=(g++-mingw-w64-x86-64-posix cmake make)
case "${1:-}" in
  --no-tests) tests=OFF ;;
  "") packages+=(wine wine64 googletest) ;;
  *) echo "usage: $0 [--no-tests]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]} > 0)); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

cmake --toolchain "$root/cmake/mingw-w64.cmake" -S "$root" -B "$root/build-windows" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOLVANEX_WERROR=ON -DMOLVANEX_BUILD_TESTS=$tests \
  -DMOLVANEX_BUILD_BENCH=OFF >/dev/null
cmake --build "$root/build-windows" -j2
