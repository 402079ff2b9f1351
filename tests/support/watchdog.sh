#!/usr/bin/env bash
# Runs one test entry with its time limit kept here rather than by ctest, so
# that a test that runs past it says why: before its processes are ended,
# each one's command, state and wait channel, its threads', its open
# descriptors and its threads' stacks are printed with the test's output.
# ctest's own limit stays a little further out, for the report to be made.
#
# ctest holds a test until it has exited and its output has ended: a process
# the test left behind with the output still open (a program it started, a
# toolkit's helper, an X server) holds it there after its PASSED line. The
# output therefore passes through a forwarder of this script, which ends
# only when the last process writing to it has closed it; the limit covers
# that wait, and the report then names the processes still writing.
#
# usage: watchdog.sh SECONDS command [args...]
set -uo pipefail
if [ $# -lt 2 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS command [args...]" >&2
  exit 2
fi
limit=$1
shift

exec {stdout}>&1
# The forwarder reads a pipe that only the test's side writes: a process
# substitution, where a named pipe in a folder of its own took three more
# programs (mktemp, mkfifo, rm) at every test, a twentieth of a second of
# processor time each on a busy machine.
exec {out}> >(exec cat >&"$stdout" {stdout}>&-)
forwarder=$!
# A command started in the background ignores interrupts unless it says
# otherwise, and would pass that on to the test's programs.
(trap - INT QUIT; exec "$@" >&"$out" 2>&"$out" {out}>&- {stdout}>&-) &
test_pid=$!
exec {out}>&-
# The timer tells this script by a signal, which ends the wait below: each
# wait is for one process by its id. `wait -n` over the test and a timer
# missed, about once in a thousand runs on a crowded machine, a process that
# had ended during the wait before it, and then waited out the whole limit
# (a test listing of a tenth of a second failed the build's discovery).
expired=0
trap 'expired=1' USR1
(
  trap 'kill "$nap" 2>/dev/null; exit 0' TERM
  sleep "$limit" &
  nap=$!
  wait "$nap" && kill -USR1 $$
) </dev/null >/dev/null 2>&1 {stdout}>&- &
timer=$!
# Stopped from outside (ctest's own limit, an interrupt): the test is told
# as it would have been without this script.
trap 'kill -TERM $test_pid 2>/dev/null; kill $timer 2>/dev/null; exit 143' TERM INT HUP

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
# end is the forwarder's).
writers() {
  local link pid fd key value flags
  while read -r link; do
    pid=${link#/proc/}
    pid=${pid%%/*}
    fd=${link##*/}
    [[ $pid == "$$" || $pid == "$forwarder" ]] && continue
    flags=
    while read -r key value; do [[ $key == flags: ]] && flags=$value; done 2>/dev/null <"/proc/$pid/fdinfo/$fd"
    [[ -n $flags ]] && (((8#$flags & 3) != 0)) && echo "$pid"
  done < <(find -L /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -samefile "/proc/$forwarder/fd/0" 2>/dev/null)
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

wait "$test_pid"
status=$?
if ((!expired)); then
  what="ended (status $status) but its output was still held open at"
  wait "$forwarder"
  if ((!expired)); then
    kill "$timer" 2>/dev/null
    # A test that a signal ended ends the same way here, so that ctest
    # names the signal.
    if ((status > 128)); then
      trap - TERM INT HUP
      kill -s $((status - 128)) $$
    fi
    exit "$status"
  fi
  # Exited but its output held: a process it left behind holds it.
  pids=$(writers)
  pids=$(descendants $pids | sort -n)
else
  what="still running at"
  pids=$( (descendants "$test_pid"; descendants $(writers)) | sort -nu)
fi
{
  echo "FAIL: $* $what its limit of $limit s; its processes:"
  # shellcheck disable=SC2086
  report $pids
  echo "FAIL: $* ran past its limit of $limit s (the processes above are ended)"
} >&"$stdout"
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
kill "$forwarder" 2>/dev/null
exit 1
