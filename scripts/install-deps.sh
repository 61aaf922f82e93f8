#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this
# machine lacks. Usage: scripts/install-deps.sh [--tests]
set -euo pipefail

packages=(g++ cmake make pkg-config)
if [[ "${1:-}" == "--tests" ]]; then
  # GoogleTest; libvterm, a real terminal emulator that reads the program's
  # screen back; libfuse3 and fuse3 for the test drive that fails on demand.
  packages+=(libgtest-dev libbenchmark-dev libvterm-dev libfuse3-dev fuse3)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]} == 0)); then exit 0; fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
