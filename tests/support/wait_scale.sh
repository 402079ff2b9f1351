# Sourced by the test scripts: `scaled N` prints N stretched by the factor
# VELOR_TEST_WAIT_SCALE that every wait of the tests takes its ceiling from
# (./build.sh test sets it from the machine's load; 1 when unset, at most 20),
# as tests/support/wait_scale.h does for the C++ tests. Worked out by the
# shell itself: every window test's X server wrapper asks it, and a helper
# process per start cost more than the arithmetic.
scaled() {
  local given=${VELOR_TEST_WAIT_SCALE:-1} milli=1000 frac
  if [[ $given =~ ^([0-9]{0,3})(\.([0-9]*))?$ && -n ${BASH_REMATCH[1]}${BASH_REMATCH[3]} ]]; then
    frac=${BASH_REMATCH[3]}000
    milli=$((10#${BASH_REMATCH[1]:-0} * 1000 + 10#${frac:0:3}))
  elif [[ $given =~ ^[0-9]+(\.[0-9]*)?$ ]]; then
    milli=20000  # a factor of four digits or more
  fi
  ((milli < 1000)) && milli=1000
  ((milli > 20000)) && milli=20000
  echo $(($1 * milli / 1000))
}
