#!/usr/bin/env bash
# Runs a command under an X server of its own, so that programs that drive
# windows with the real pointer and keyboard do not share them with another
# test running at the same time. The server chooses a free display itself
# (-displayfd), which several starts at once cannot race for.
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
. "$(dirname "$0")/wait_scale.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/velor-display.XXXXXX")
# Without GLX: the server then loads no OpenGL driver, which was about half
# of its start's processor time, and no window of the suite draws with GL.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -extension GLX 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP
# The number is written once the server accepts clients.
limit=$(scaled 60)
for _ in $(seq $((limit * 10))); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with_display: the X server did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$dir/display" ]; then
  echo "with_display: no display number from the X server within $limit s" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
"$@"
