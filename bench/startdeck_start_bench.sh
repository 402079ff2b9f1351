#!/bin/bash
# Startdeck's start-up against the least a wx program does: seconds from the
# start of a program to its window being on the screen (mapped), run by hand.
#
#   bench/startdeck_start_bench.sh STARTDECK [rounds] [BARE]   (default 5 rounds;
#       BARE defaults to velor-bare-frame beside STARTDECK: one frame with one
#       button, linked with wx's core and base only)
#
# Needs a display (xvfb-run -a -s "-screen 0 1280x1024x24" ... will do) and
# xdotool. Each round starts Startdeck from a fresh program folder of its
# own (a copy, with libScrambit.so and the web view module beside it when
# they are built; started with the suite token)
# with its settings and runtime folders under $TMPDIR, against a web host
# that refuses connections, and the bare frame, the one that goes first
# alternating between rounds; each is timed until a window of its process
# is visible, then ended. Prints every round, the medians, their ratio and
# the machine's load.
set -u
exe=${1:?usage: startdeck_start_bench.sh STARTDECK [rounds] [BARE]}
rounds=${2:-5}
bare=${3:-$(dirname "$(readlink -f "$exe")")/velor-bare-frame}
[ -x "$bare" ] || { echo "no bare frame program at $bare" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velor-startdeck-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program"
cp "$exe" "$work/program/Startdeck"
for lib in libScrambit.so libVelorWebView.so; do
  [ -e "$(dirname "$(readlink -f "$exe")")/$lib" ] && ln -s "$(dirname "$(readlink -f "$exe")")/$lib" "$work/program/$lib"
done
printf '[Servers]\r\nWebHost=http://127.0.0.1:9\r\nWebHostSecure=http://127.0.0.1:9\r\nMemberSite=http://127.0.0.1:9\r\nMemberSiteSecure=http://127.0.0.1:9\r\n' \
  > "$work/servers.ini"
export VELOR_SERVERS="$work/servers.ini" WEBKIT_DISABLE_COMPOSITING_MODE=1

# time_to_window PROGRAM [ARGS...]: prints the seconds until a window of the
# started process is visible; fails when none came within a minute (the
# program may be slow on a loaded machine).
time_to_window() {
  rm -rf "$work/runtime" "$work/config"
  mkdir -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
  local t0 t1 pid found="" deadline
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1 &
  pid=$!
  deadline=$(($(date +%s) + 60))
  while [ -z "$found" ] && [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    found=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  done
  t1=$(date +%s.%N)
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -n "$found" ] || return 1
  echo "$t1 - $t0" | bc -l
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

ours=() theirs=()
for ((r = 1; r <= rounds; r++)); do
  for side in $( ((r % 2)) && echo "ours bare" || echo "bare ours"); do
    if [ "$side" = ours ]; then
      t=$(time_to_window "$work/program/Startdeck" V_SUITE) || { echo "round $r: no Startdeck window appeared" >&2; exit 1; }
      ours+=("$t")
    else
      t=$(time_to_window "$bare") || { echo "round $r: no bare frame appeared" >&2; exit 1; }
      theirs+=("$t")
    fi
    printf 'round %d: %-9s window on the screen after %.3f s\n' "$r" "$side" "$t"
  done
done
mo=$(median "${ours[@]}")
mb=$(median "${theirs[@]}")
printf 'medians of %d rounds: Startdeck %.3f s, bare frame %.3f s, ratio %.2f, load %s\n' \
  "$rounds" "$mo" "$mb" "$(echo "$mo / $mb" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
