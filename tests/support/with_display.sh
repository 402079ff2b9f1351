#!/usr/bin/env bash
# Runs a command under an X server of its own, so that programs that drive
# windows with the real pointer and keyboard do not share them with another
# test running at the same time. The server chooses a free display itself
# (-displayfd), which several starts at once cannot race for.
# Every window test starts here, so the script starts no helper process of
# its own beyond the log's folder (the wait's ceiling is shell arithmetic)
# and the pauses while the server ends: on a busy machine each process
# start costs what a short test does.
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
. "${0%/*}/wait_scale.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/velor-display.XXXXXX")
# Without GLX: the server then loads no OpenGL driver, which was about half
# of its start's processor time, and no window of the suite draws with GL.
# A test of what a display with OpenGL changes asks for GLX with
# VELOR_DISPLAY_GLX=1.
glx=(-extension GLX)
[[ ${VELOR_DISPLAY_GLX:-} == 1 ]] && glx=()
# The server writes its display number into the pipe once it accepts
# clients; the read below waits for that line, or for the pipe's end when
# the server dies first.
exec {numbers}< <(exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset "${glx[@]}" \
  3>&1 >/dev/null 2>"$dir/xvfb.log")
xvfb=$!
# Xvfb takes SIGTERM as a mark that its main loop reads before it sleeps
# for its clients: a signal that lands between that look and the sleep goes
# unseen until something else wakes the server, with no client left its
# screen saver's timer ten minutes on, and the test stood there past its
# limit after it had passed. Each further signal wakes it, and it ends on
# the mark: the signal goes again every half second until the server has
# gone (ours while /proc names this shell as its parent), and after ten
# seconds the server is killed.
ours() {
  local stat
  read -r -a stat 2>/dev/null <"/proc/$xvfb/stat" || return 1
  [[ ${stat[3]} == "$$" && ${stat[2]} != Z ]]
}
cleanup() {
  local tick
  kill "$xvfb" 2>/dev/null
  for ((tick = 1; tick <= 100; tick++)); do
    ours || break
    sleep 0.1
    if ((tick == 100)); then
      echo "with_display: the X server did not end on SIGTERM within 10 s; killed" >&2
      kill -KILL "$xvfb" 2>/dev/null
    elif ((tick % 5 == 0)); then
      kill "$xvfb" 2>/dev/null
    fi
  done
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
limit=$(scaled 60)
number=
read -r -t "$limit" -u "$numbers" number
status=$?
if ((status > 128)); then
  echo "with_display: no display number from the X server within $limit s" >&2
  exit 1
fi
if ! [[ $number =~ ^[0-9]+$ ]]; then
  wait "$xvfb" 2>/dev/null
  echo "with_display: the X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
"$@" {numbers}<&-
