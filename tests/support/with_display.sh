#!/usr/bin/env bash
# Runs a command under an X server of its own, so that programs that drive
# windows with the real pointer and keyboard do not share them with another
# test running at the same time. The server chooses a free display itself
# (-displayfd), which several starts at once cannot race for.
# Every window test starts here, so the script starts no helper process of
# its own beyond the log's folder (the wait's ceiling is shell arithmetic):
# on a busy machine each process start costs what a short test does.
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
. "${0%/*}/wait_scale.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/velor-display.XXXXXX")
# Without GLX: the server then loads no OpenGL driver, which was about half
# of its start's processor time, and no window of the suite draws with GL.
# The server writes its display number into the pipe once it accepts
# clients; the read below waits for that line, or for the pipe's end when
# the server dies first.
exec {numbers}< <(exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -extension GLX \
  3>&1 >/dev/null 2>"$dir/xvfb.log")
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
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
