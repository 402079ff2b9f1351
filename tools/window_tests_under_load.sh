#!/usr/bin/env bash
# Runs the tests that drive windows several times while stress-ng keeps the
# cores busy, to show that their waits hold on a loaded machine. By hand:
#   tools/window_tests_under_load.sh [rounds] [build folder]
# LOAD_CPUS (stress-ng's workers, all cores by default), LOAD_PERCENT (90)
# and JOBS (ctest's, all cores by default) change the mix; a taskset in
# front of the command keeps it all on some cores.
set -euo pipefail
rounds=${1:-5}
build=${2:-$(dirname "$0")/../build}
command -v stress-ng >/dev/null || { echo "needs stress-ng (apt-get install stress-ng)" >&2; exit 2; }
cores=$(nproc)
stress-ng --cpu "${LOAD_CPUS:-$cores}" --cpu-load "${LOAD_PERCENT:-90}" --quiet &
load=$!
trap 'kill $load 2>/dev/null; wait $load 2>/dev/null' EXIT
failed=0
for round in $(seq "$rounds"); do
  echo "== round $round of $rounds, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  if ! (cd "$build" && ctest -j "${JOBS:-$cores}" -L 'ui_window|window' --output-on-failure --timeout 900); then
    failed=$((failed + 1))
  fi
done
echo "== $failed of $rounds rounds had a failure"
[ "$failed" -eq 0 ]
