#!/usr/bin/env bash
# The report of a test entry past its time limit, run by velor-test-watchdog
# (tests/support/watchdog.cpp) in its own process, where the reading end of
# the test's output is still open: the tree the test started and every
# process still holding its output open, each with its command, its
# threads' states and wait channels, its descriptors and its threads'
# stacks; then they are ended.
#
# usage: watchdog_report.sh SECONDS WHAT OUTPUT TEST_PID command [args...]
#   WHAT      how the test stands ("still running at", ...)
#   OUTPUT    /proc/PID/fd/N of the output's reading end
#   TEST_PID  the test's process while it runs, else empty
set -uo pipefail
if [ $# -lt 5 ]; then
  echo "usage: $0 SECONDS WHAT OUTPUT TEST_PID command [args...]" >&2
  exit 2
fi
limit=$1 what=$2 output=$3 test_pid=$4
shift 4

# The process and its descendants, one id a line.
descendants() {
  ps -e -o pid=,ppid= | awk -v roots="$*" '
    BEGIN { n = split(roots, r, " "); for (i = 1; i <= n; i++) keep[r[i]] = 1 }
    { parent[$1] = $2 }
    END {
      do { grown = 0; for (p in parent) if (!(p in keep) && parent[p] in keep) { keep[p] = 1; grown = 1 } } while (grown)
      for (p in keep) if (p in parent) print p
    }'
}

# The processes that hold the output's pipe open for writing (the reading
# end is this process's).
writers() {
  local link pid fd key value flags
  while read -r link; do
    pid=${link#/proc/}
    pid=${pid%%/*}
    fd=${link##*/}
    [[ $pid == "$$" ]] && continue
    flags=
    while read -r key value; do [[ $key == flags: ]] && flags=$value; done 2>/dev/null <"/proc/$pid/fdinfo/$fd"
    [[ -n $flags ]] && (((8#$flags & 3) != 0)) && echo "$pid"
  done < <(find -L /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -samefile "$output" 2>/dev/null)
}

# What each process is doing: its threads' states and wait channels, its
# descriptors and its threads' stacks.
report() {
  local pid
  ps -o pid,ppid,stat,wchan:32,etime,args -p "$(echo "$@" | tr ' ' ',')"
  for pid in "$@"; do
    [ -d "/proc/$pid" ] || continue
    echo "== process $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline")"
    ps -L -o tid,stat,wchan:32,comm -p "$pid"
    echo "-- open descriptors"
    find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 -printf '%f -> %l\n' 2>/dev/null | sort -n
    # A shell's stack says no more than its wait channel.
    case $(readlink "/proc/$pid/exe") in */bash | */dash | */sh) continue ;; esac
    echo "-- stacks"
    timeout 120 gdb -batch -nx -iex 'set debuginfod enabled off' -iex 'set auto-load python-scripts off' \
      -ex 'set pagination off' -ex 'thread apply all bt 40' -p "$pid" </dev/null 2>&1 |
      grep -v -e '^\[New LWP' -e '^\[Thread debugging' -e '^Using host libthread' -e '^warning:' \
        -e 'No such file or directory\.$' -e '^\[Inferior 1 (process [0-9]*) detached\]'
  done
}

if [ -n "$test_pid" ]; then
  pids=$( (descendants "$test_pid"; descendants $(writers)) | sort -nu)
else
  # Exited but its output held: a process it left behind holds it.
  pids=$(descendants $(writers) | sort -n)
fi
echo "FAIL: $* $what its limit of $limit s; its processes:"
# shellcheck disable=SC2086
report $pids
echo "FAIL: $* ran past its limit of $limit s (the processes above are ended)"
# Ended as ctest would end them, with a moment to clean up after themselves
# (the display's wrapper takes its X server and folder along).
# shellcheck disable=SC2086
kill -TERM $pids 2>/dev/null
for _ in 1 2 3 4 5 6 7 8 9 10; do
  # shellcheck disable=SC2086
  kill -0 $pids 2>/dev/null || break
  sleep 0.5
done
# shellcheck disable=SC2086
kill -KILL $pids 2>/dev/null
exit 1
