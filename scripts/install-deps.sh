#!/usr/bin/env bash
# Installs, with apt-get, whatever the build needs and this machine lacks.
# Usage: scripts/install-deps.sh [--tests] [--dev-tools]
#   (none)       compiler and CMake: all the demo's build needs
#   --tests      also what the tests, the fuzz targets, the benchmarks and
#                the check of the Debian package need
#   --dev-tools  also clang-tidy and clang-format, for scripts/tidy.sh and
#                scripts/check-format.sh
set -euo pipefail

packages=(g++ cmake make)
for option in "$@"; do
  case "$option" in
    --tests)
      # GoogleTest; libvterm, a real terminal emulator that reads the
      # program's screen back; libfuse3 and fuse3 for the test drive that
      # fails on demand; pkg-config finds the last two. Google Benchmark for
      # the benchmarks built with the tests. groff-base to check that the
      # manual page renders without warnings. dosfstools and fusefat for a
      # real FAT medium; clang with its runtime for the fuzz targets
      # (libFuzzer) and the sanitizers; e2fsprogs for the power-loss image;
      # tmux and screen, to type the Esc key through a terminal multiplexer;
      # dpkg-dev (dpkg-shlibdeps) for cpack's Debian package, and lintian
      # to check that package.
      packages+=(pkg-config libgtest-dev libbenchmark-dev libvterm-dev libfuse3-dev fuse3
        groff-base dosfstools fusefat clang-14 libclang-rt-14-dev e2fsprogs tmux screen
        dpkg-dev lintian) ;;
    --dev-tools)
      # One pinned version: another one formats and diagnoses differently.
      packages+=(clang-tidy-14 clang-format-14) ;;
    *)
      echo "usage: $0 [--tests] [--dev-tools]" >&2
      exit 2 ;;
  esac
done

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
