#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over the project's own sources:
# platform/, run/, support/, services/, tools/, tests/ and bench/. Installs clang-tidy
# and what the tests' build needs first. Findings go to standard output, one
# "file:line:column: warning: ... [check]" line each; they do not change the
# exit status, which is non-zero only when a source could not be analysed.
# Usage: scripts/tidy.sh [BUILD_DIR]   (default: build-tidy)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-tidy"}
"$root/scripts/install-deps.sh" --tests --dev-tools
# The tests and benchmarks are configured too, so that their sources are in
# compile_commands.json. Nothing needs to be built: no source is generated.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DMOLVANEX_BUILD_TESTS=ON -DMOLVANEX_BUILD_BENCH=ON >/dev/null
# The compile commands are GCC's; clang does not know all of its warning
# switches (-Wno-restrict) and must not report them.
tidy=(run-clang-tidy-14 -quiet -j "$(nproc)" -p "$build"
  -extra-arg=-Wno-unknown-warning-option
  "^$root/(platform|run|support|services|tools|tests|bench)/")
if [[ -t 1 ]]; then
  "${tidy[@]}"
else
  # run-clang-tidy-14 always asks for colour; a file or a pipe gets plain text.
  "${tidy[@]}" | sed -E 's/\x1b\[[0-9;]*m//g'
fi
