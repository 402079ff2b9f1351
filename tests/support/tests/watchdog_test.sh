#!/usr/bin/env bash
# velor-test-watchdog bounds each test of an entry that runs a whole gtest
# suite: the limit starts again at every "[ RUN      ]" line. A stand-in
# suite of three tests, each two thirds of the limit, passes though the
# whole takes twice the limit; a test that runs past the limit fails the
# entry with a report that names it.
#
# usage: watchdog_test.sh WATCHDOG
set -uo pipefail
support=$(cd "${0%/*}/.." && pwd)
. "$support/wait_scale.sh"
watchdog=$1
scale=$(scaled 1)
limit=$((3 * scale))
work=$(mktemp -d "${TMPDIR:-/tmp}/velor-watchdog-test.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failed=0

cat >"$work/suite" <<'SUITE'
#!/usr/bin/env bash
for name in First Second Third; do
  echo "[ RUN      ] Suite.$name"
  sleep "$STEP"
  echo "[       OK ] Suite.$name"
done
if [[ -n ${HANG:-} ]]; then
  echo "[ RUN      ] Suite.$HANG"
  sleep 1000
fi
SUITE
chmod +x "$work/suite"

started=$SECONDS
STEP=$((2 * scale)) "$watchdog" "$limit" "$work/suite" >"$work/passing.log" 2>&1
status=$?
if ((status != 0)); then
  echo "FAIL: three tests of $((2 * scale)) s each under a limit of $limit s ended with $status after $((SECONDS - started)) s:"
  cat "$work/passing.log"
  failed=1
fi

STEP=0 HANG=Hangs "$watchdog" "$limit" "$work/suite" >"$work/hanging.log" 2>&1
status=$?
if ((status == 0)); then
  echo "FAIL: a test that hangs passed"
  failed=1
fi
if ! grep -q "^FAIL: .*(in Suite.Hangs) still running at its limit of $limit s" "$work/hanging.log"; then
  echo "FAIL: the report of a test past its limit does not name it:"
  cat "$work/hanging.log"
  failed=1
fi
((failed)) || echo "each test had its own limit of $limit s; the one past it was named"
exit "$failed"
