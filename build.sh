#!/usr/bin/env bash
# One entry point for a fresh Debian 12 machine:
#   ./build.sh run    install what is missing, build, run the suite's demo
#   ./build.sh test   install what is missing, build, run every test
# Set VELOR_BUILD_DIR to build elsewhere (default: build).
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD
BUILD=${VELOR_BUILD_DIR:-$ROOT/build}
JOBS=$(nproc)

PACKAGES=(
  build-essential cmake ninja-build mold pkg-config git curl
  clang libclang-rt-dev
  libwxgtk3.2-dev libwxgtk-webview3.2-dev libcurl4-openssl-dev libssl-dev
  libpugixml-dev libzip-dev zlib1g-dev libglib2.0-dev libfontconfig-dev
  fonts-nanum
  libgtest-dev libgmock-dev libcpp-httplib-dev
  xvfb xauth xdotool trayer evilwm libxcb1-dev libxcb-xtest0-dev
  dosfstools mtools exfatprogs util-linux fdisk e2fsprogs
  imagemagick
  g++-arm-linux-gnueabihf qemu-user
  udisks2 dbus systemd
  gdb procps
)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "== installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get -o DPkg::Lock::Timeout=900 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_and_build DIR TARGET [cmake options...]
# The compilers' heaps go on huge pages where the kernel offers them on
# request (transparent huge pages in "madvise" mode, Debian's default): a
# compile of this tree's headers walks a heap of hundreds of MiB, and with
# 4 KiB pages its page faults and TLB misses were a fifth of the build's
# processor time (measured: 600 CPU-s against 790 for the main build).
# Without huge pages on offer the setting does nothing.
configure_and_build() {
  local dir=$1 target=$2; shift 2
  cmake -S "$ROOT" -B "$dir" -G Ninja -DVELOR_WERROR=ON "$@" >/dev/null
  GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1 \
    cmake --build "$dir" -j "$JOBS" --target "$target"
}

# Every build is clang's: it compiles the tree in about 0.6 of gcc's
# processor time, and the sanitizer variants in a third (gcc's instrumentation
# is slow to compile), which on a machine of two busy processors is most of a
# test run. The tree builds with gcc too (docs/testing.md). Each build folder
# keeps its compiler.
configure_and_build_clang() {
  CC=clang CXX=clang++ configure_and_build "$@"
}

case "${1:-}" in
  run)
    install_missing
    configure_and_build_clang "$BUILD" all -DVELOR_BUILD_TESTS=ON -DVELOR_LINE_TABLES=OFF -DVELOR_BUILD_BENCH=ON
    shift
    exec "$ROOT/tools/demo.sh" "$BUILD" "$@"
    ;;
  test)
    install_missing
    # The sanitizer builds run beside the main build and the first test pass
    # at the lowest priority: they take the time those leave idle (links,
    # tests waiting on windows, processes and the local service), while the
    # tests keep the processors they ask for. Their output is kept and shown
    # when a build fails.
    # A run under sudo would be taken for an elevated program's: every test's
    # runtime, configuration and home folders would be the invoking user's,
    # shared by the tests running at once. The tests that check elevated runs
    # set these themselves.
    unset SUDO_UID PKEXEC_UID
    # Every wait of the tests and every test's time limit stretch by one
    # factor on a crowded machine (tests/support/wait_scale.h): the load per
    # processor of the whole machine, rounded up, 1 to 20. Set
    # VELOR_TEST_WAIT_SCALE to choose it by hand (a whole number is used,
    # rounded up). The time limits are configured with the factor as the
    # build starts; the waits take it again before each pass, when the load
    # may have risen (never lower than the limits'), unless it was chosen.
    given_scale=${VELOR_TEST_WAIT_SCALE:-}
    wait_scale() {
      awk -v cores="$(nproc --all)" -v given="$given_scale" -v floor="${1:-1}" \
        '{ s = given != "" ? given + 0 : $1 / cores; s = int(s + 0.999)
           if (given == "" && s < floor) s = floor; if (s < 1) s = 1; if (s > 20) s = 20; print s }' /proc/loadavg
    }
    configured_scale=$(wait_scale)
    export VELOR_TEST_WAIT_SCALE=$configured_scale
    stretch_waits() {
      VELOR_TEST_WAIT_SCALE=$(wait_scale "$configured_scale")
      echo "== waits of the tests stretched by $VELOR_TEST_WAIT_SCALE, time limits by $configured_scale (load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc --all) processors)"
    }
    stretch_waits
    logs=$BUILD/test-logs
    mkdir -p "$logs"
    kill_tree() { local child; for child in $(pgrep -P "$1"); do kill_tree "$child"; done; kill "$1" 2>/dev/null || true; }
    trap 'for job in $(jobs -p); do kill_tree "$job"; done' EXIT
    # The sanitizer builds run in a process group of their own, so that they
    # can be stopped whole (the shell, cmake, ninja and the compilers). Not
    # in a session of their own: the scheduler shares the processors
    # between sessions first (autogroups), which would give the builds half
    # of them whatever their priority.
    sanitizer_builds_body() {
      local status=0
      configure_and_build_clang "$BUILD-asan" tests_memory -DVELOR_ASAN=ON -DVELOR_BUILD_UI=ON \
        -DCMAKE_BUILD_TYPE=Debug >>"$logs/asan-build.log" 2>&1 || status=$?
      echo $status >"$logs/asan-build.status"
      configure_and_build_clang "$BUILD-tsan" tests_concurrency -DVELOR_TSAN=ON -DVELOR_BUILD_UI=OFF \
        -DCMAKE_BUILD_TYPE=Debug >>"$logs/tsan-build.log" 2>&1
    }
    start_sanitizer_builds() { # nice level
      rm -f "$logs/asan-build.status"
      ROOT=$ROOT JOBS=$JOBS BUILD=$BUILD logs=$logs perl -e 'setpgrp(0, 0) and exec @ARGV' bash -c "set -eu
        $(declare -f configure_and_build configure_and_build_clang sanitizer_builds_body)"'
        if [ "$1" -gt 0 ]; then renice -n "$1" -p $$ >/dev/null; fi
        sanitizer_builds_body' _ "$1" &
      sanitizer_builds=$!
    }
    rm -f "$logs/asan-build.log" "$logs/tsan-build.log"
    start_sanitizer_builds 19
    build_failed() { # log
      tail -n 200 "$1"
      echo "== the build above failed ($1)" >&2
      exit 1
    }
    # A failed pass ends with its failures' own lines (a test's FAIL and
    # assertion lines with what they printed, at most a few each), so that the last lines of a long
    # log say what failed and where, not only which test.
    run_ctest() { # build dir, ctest options...
      local dir=$1 status=0; shift
      (cd "$dir" && "$@") || status=$?
      [ "$status" -eq 0 ] && return 0
      local failed="$dir/Testing/Temporary/LastTestsFailed.log"
      echo "== what failed (the full output is above):"
      # A parameterised test's line goes on with its parameter after the
      # name: the name is the first word.
      [ -f "$failed" ] && cut -d: -f2- "$failed" | while read -r name _; do
        awk -v name="$name" '
          $0 ~ "^[0-9]+/[0-9]+ Testing: " && $3 == name { on = 1; next }
          on && /^<end of output>/ { exit }
          on && /Failure$/ { assertion = 1 }
          on && /^$/ { assertion = 0 }
          on && (assertion || /^FAIL/ || /^\[  FAILED  \]/) { if (n++ < 8) print name ": " $0 }
        ' "$dir/Testing/Temporary/LastTest.log"
      done
      return "$status"
    }
    echo "== build [${SECONDS} s]"
    # The benchmarks are left out (no test runs them; they were a tenth of
    # this build): ./build.sh run builds them. So are the 23 test programs
    # whose every test the sanitizer passes run, which this build's pass
    # never starts: a tenth of its compiling and linking (48 of 492 CPU-s,
    # measured in one build), and each one's listing, for nothing. Their
    # entries in build/ say that they were not built, under their labels.
    configure_and_build_clang "$BUILD" all -DVELOR_BUILD_TESTS=ON -DVELOR_LINE_TABLES=OFF -DVELOR_BUILD_BENCH=OFF \
      -DVELOR_SANITIZER_TESTS_IN_ALL=OFF
    # Window tests run under X servers of their own and mostly wait: twice as
    # many tests as processors keep the processors busy. The tests that the
    # sanitizer passes run are left to them: the same test under a sanitizer
    # checks all that the plain run does, and on two processors running them
    # twice was a tenth of the run.
    echo "== tests (windows run under Xvfb) [${SECONDS} s]"
    stretch_waits
    run_ctest "$BUILD" xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j $((JOBS * 2)) -LE 'memory|concurrency' --output-on-failure --timeout $((600 * configured_scale))
    # What is left of the sanitizer builds is now the run's own work: at the
    # lowest priority they got only what the run's own tests left idle (a
    # crowded run waited five minutes for the ThreadSanitizer build after
    # the AddressSanitizer pass). A priority cannot be raised again without
    # privileges: the builds are stopped and started anew at the run's, and
    # take up what was built.
    if kill -0 $sanitizer_builds 2>/dev/null; then
      echo "== the sanitizer builds go on at the run's priority [${SECONDS} s]"
      kill -TERM -- -$sanitizer_builds 2>/dev/null || true
      wait $sanitizer_builds 2>/dev/null || true
      for _ in $(seq 600); do kill -0 -- -$sanitizer_builds 2>/dev/null || break; sleep 0.1; done
      kill -KILL -- -$sanitizer_builds 2>/dev/null || true
      start_sanitizer_builds 0
    fi
    echo "== item tables, state files and the upgrade manager's whole run under AddressSanitizer [${SECONDS} s]"
    stretch_waits
    while [ ! -s "$logs/asan-build.status" ] && kill -0 $sanitizer_builds 2>/dev/null; do sleep 1; done
    [ "$(cat "$logs/asan-build.status" 2>/dev/null)" = 0 ] || build_failed "$logs/asan-build.log"
    run_ctest "$BUILD-asan" xvfb-run -a -s "-screen 0 1280x1024x24" ctest -j $((JOBS * 2)) -L memory --output-on-failure --timeout $((600 * configured_scale))
    echo "== concurrency tests under ThreadSanitizer [${SECONDS} s]"
    stretch_waits
    wait $sanitizer_builds || build_failed "$logs/tsan-build.log"
    TSAN_OPTIONS="halt_on_error=1 suppressions=$ROOT/cmake/tsan.supp" run_ctest "$BUILD-tsan" ctest -j "$JOBS" -L concurrency --output-on-failure --timeout $((600 * configured_scale))
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
