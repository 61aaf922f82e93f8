#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in build-fuzz and runs each
# one for SECONDS_PER_TARGET seconds (default 30) on a fresh copy of its seed
# corpus (fuzz/corpus/<target>/, which is never written to). Fails when any
# target finds anything: a broken invariant, a crash, a sanitizer report, a
# leak, an input slower than 10 s, too much memory.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]
#   FUZZ_JOBS  targets run at once (default 2)
#
# Per target, under build-fuzz/runs/<target>/: log (libFuzzer's output, its
# final stats included), corpus/ (the seeds and what the run added) and
# finding-* (the input of a finding, to replay with
# build-fuzz/fuzz/<target> FILE). A summary table ends the output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz
seconds=${1:-30}
shift $(($# > 0 ? 1 : 0))
jobs=${FUZZ_JOBS:-2}
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || {
  echo "usage: $0 [SECONDS_PER_TARGET [TARGET...]]" >&2
  exit 2
}

"$root/scripts/install-deps.sh" --tests
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOLVANEX_FUZZ=ON -DMOLVANEX_BUILD_TESTS=OFF -DMOLVANEX_BUILD_BENCH=OFF \
  -DMOLVANEX_WERROR=ON >/dev/null
if (($# > 0)); then
  targets=("$@")
else
  mapfile -t targets <"$build/fuzz/targets.txt"
fi
cmake --build "$build" -j2 --target "${targets[@]}"

# Symbolized stack traces in reports; UBSan's too.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-14/bin/llvm-symbolizer}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_target() {
  local target=$1 dir=$build/runs/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  cp -R "$root/fuzz/corpus/$target/." "$dir/corpus/"
  local status=0
  "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$dir/finding-" "$dir/corpus" >"$dir/log" 2>&1 ||
    status=$?
  echo "$status" >"$dir/status"
}

for target in "${targets[@]}"; do
  [[ -d $root/fuzz/corpus/$target ]] || {
    echo "no seed corpus for $target" >&2
    exit 2
  }
done
running=0
for target in "${targets[@]}"; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzzing $target for ${seconds}s"
  run_target "$target" &
  running=$((running + 1))
done
wait

failed=0
printf '%-18s %12s %10s %7s %7s %7s  %s\n' target executions exec/s cov ft corpus result
for target in "${targets[@]}"; do
  dir=$build/runs/$target
  log=$dir/log
  status=$(cat "$dir/status")
  final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
  # The last status line: "#N DONE cov: C ft: F corp: U/S ..." (or pulse, NEW).
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  field() { sed -n "s/.* $1: \([0-9]*\).*/\1/p" <<<"$last"; }
  findings=("$dir"/finding-*)
  [[ -e ${findings[0]} ]] || findings=()
  result=ok
  if [[ $status != 0 || ${#findings[@]} -gt 0 ]]; then
    result="FAILED (exit $status, ${#findings[@]} finding(s); see $log)"
    failed=1
  fi
  printf '%-18s %12s %10s %7s %7s %7s  %s\n' "$target" "$(final_stat number_of_executed_units)" \
    "$(final_stat average_exec_per_sec)" "$(field cov)" "$(field ft)" "$(field corp)" "$result"
done
if ((failed)); then
  for target in "${targets[@]}"; do
    dir=$build/runs/$target
    [[ $(cat "$dir/status") == 0 ]] && continue
    echo "==== $target: the end of $dir/log"
    tail -60 "$dir/log"
  done
  exit 1
fi
