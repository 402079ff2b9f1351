#!/bin/bash
# Startdeck's start-up: seconds from the start of the program to its window
# being on the screen (mapped), run by hand.
#
#   bench/startdeck_start_bench.sh STARTDECK [rounds]   (default 5 rounds)
#
# Needs a display (xvfb-run -a -s "-screen 0 1280x1024x24" ... will do) and
# xdotool. Each round starts the program from a fresh program folder of its
# own (a copy, with libScrambit.so beside it; started with the suite token)
# with its settings and runtime folders under $TMPDIR, against a web host
# that refuses connections, waits for a window of its process to be visible,
# then ends the program. Prints every round, the median and
# the machine's load.
set -u
exe=${1:?usage: startdeck_start_bench.sh STARTDECK [rounds]}
rounds=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/velor-startdeck-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program"
cp "$exe" "$work/program/Startdeck"
ln -s "$(dirname "$(readlink -f "$exe")")/libScrambit.so" "$work/program/libScrambit.so"
printf '[Servers]\r\nWebHost=http://127.0.0.1:9\r\nWebHostSecure=http://127.0.0.1:9\r\nMemberSite=http://127.0.0.1:9\r\nMemberSiteSecure=http://127.0.0.1:9\r\n' \
  > "$work/servers.ini"
export VELOR_SERVERS="$work/servers.ini" WEBKIT_DISABLE_COMPOSITING_MODE=1
times=()
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/runtime" "$work/config"
  mkdir -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
  t0=$(date +%s.%N)
  "$work/program/Startdeck" V_SUITE >/dev/null 2>&1 &
  pid=$!
  found=""
  # A minute at most: the program may be slow on a loaded machine.
  deadline=$(($(date +%s) + 60))
  while [ -z "$found" ] && [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    found=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
  done
  t1=$(date +%s.%N)
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if [ -z "$found" ]; then
    echo "round $r: no window of the program appeared" >&2
    exit 1
  fi
  t=$(echo "$t1 - $t0" | bc -l)
  times+=("$t")
  printf 'round %d: window on the screen after %.3f s\n' "$r" "$t"
done
median=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(((rounds + 1) / 2))p")
printf 'median of %d rounds: %.3f s, load %s\n' "$rounds" "$median" "$(cut -d' ' -f1-3 /proc/loadavg)"
