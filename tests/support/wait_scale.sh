# Sourced by the test scripts: `scaled N` prints N stretched by the factor
# VELOR_TEST_WAIT_SCALE that every wait of the tests takes its ceiling from
# (./build.sh test sets it from the machine's load; 1 when unset, at most 20),
# as tests/support/wait_scale.h does for the C++ tests.
scaled() {
  awk -v s="${VELOR_TEST_WAIT_SCALE:-1}" -v n="$1" \
    'BEGIN { s += 0; if (!(s >= 1)) s = 1; if (s > 20) s = 20; printf "%d\n", n * s }'
}
