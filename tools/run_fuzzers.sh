#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and UBSan) and
# runs each for a while from its seeds; a finding stops that fuzzer and is
# left as crash-*/leak-*/oom-*/timeout-* in the run folder. By hand:
#   tools/run_fuzzers.sh [seconds per fuzzer, 600] [build folder, build-fuzz]
# JOBS fuzzers run at once (2 by default); FUZZERS names a subset.
set -euo pipefail
seconds=${1:-600}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${2:-$src/build-fuzz}
jobs=${JOBS:-2}
# The archive and card-file fuzzers write a file per input: in memory they
# run many times faster than on a busy disk.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
command -v clang++ >/dev/null || { echo "needs clang (apt-get install clang)" >&2; exit 2; }
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DVELOR_FUZZ=ON -DVELOR_BUILD_UI=OFF \
    -DVELOR_BUILD_TESTS=OFF >/dev/null
fi

# name | seed folder | max_len | dictionary
table="answer_fuzzer|common/service/fuzz/seeds|16384|common/service/fuzz/answers.dict
camwarden_answer_fuzzer|dashcam/fuzz/seeds|16384|common/service/fuzz/answers.dict
setup_cfg_fuzzer||256|
archive_fuzzer|common/service/fuzz/archive_seeds|16384|
card_files_fuzzer|common/device/fuzz/seeds|8192|
clipboard_fuzzer|datamanager/fuzz/seeds|8192|"
names=${FUZZERS:-$(cut -d'|' -f1 <<<"$table" | tr '\n' ' ')}
# shellcheck disable=SC2086
ninja -C "$build" $names >/dev/null

runs=$build/fuzz-runs
mkdir -p "$runs"
run_one() {
  local name=$1 seeds=$2 len=$3 dict=$4
  local dir=$runs/$name
  mkdir -p "$dir/corpus"
  [ -n "$seeds" ] && cp -n "$src/$seeds"/* "$dir/corpus/" 2>/dev/null || true
  local args=(-max_total_time="$seconds" -max_len="$len" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1)
  [ -n "$dict" ] && args+=(-dict="$src/$dict")
  if (cd "$dir" && "$build/bin/$name" "${args[@]}" corpus >log 2>&1); then
    echo "$name: clean for ${seconds} s ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log" | cut -d' ' -f2 || echo '?') runs)"
  else
    echo "$name: FINDING, see $dir/log and $dir/crash-* / leak-* / timeout-*"
    return 1
  fi
}
pids=() failed=0
for name in $names; do
  line=$(grep "^$name|" <<<"$table")
  IFS='|' read -r n seeds len dict <<<"$line"
  run_one "$n" "$seeds" "$len" "$dict" &
  pids+=($!)
  if [ "${#pids[@]}" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=$((failed + 1))
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || failed=$((failed + 1)); done
[ "$failed" -eq 0 ]
