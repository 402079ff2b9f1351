#!/bin/bash
# A program's start-up against the least a wx program does: seconds from the
# start of a program to its window on the screen with its content drawn, run
# by hand.
#
#   bench/start_bench.sh PROGRAM [rounds] [BARE]   (default 5 rounds; BARE
#       defaults to velor-bare-frame beside PROGRAM: one frame with one
#       button, linked with wx's core and base only)
#   WINDOW=TITLE bench/start_bench.sh ...   waits for the program's window of
#       that title (a program that shows a splash or an empty frame first);
#       without it, the program's first window. Datadeck's first window is
#       its target chooser ("Velor Device"), drawn while the main window is
#       being made; the main window ("Velor Data Manager") shows once the
#       chooser closes, for one card by itself after its 2 s.
#
# Needs a display (xvfb-run -a -s "-screen 0 1280x1024x24" ... will do),
# xdotool and ImageMagick's import. Each round starts the program from a
# fresh program folder of its own (a copy, with the libraries it loads from
# there beside it when they are built; started with the suite token) with its
# settings, runtime and home folders under $TMPDIR, one fake card, no
# handheld, against a web host that refuses connections, and the bare frame,
# the one that goes first alternating between rounds. A window that is
# mapped may still be empty: each is timed until its picture holds more than
# one colour and the next capture shows the same picture (the time is that of
# the first of the two captures; both sides pay the same captures), then
# ended. Prints every round, the medians, their ratio and the machine's load.
set -u
exe=${1:?usage: start_bench.sh PROGRAM [rounds] [BARE]}
rounds=${2:-5}
bindir=$(dirname "$(readlink -f "$exe")")
bare=${3:-$bindir/velor-bare-frame}
name=$(basename "$exe")
[ -x "$bare" ] || { echo "no bare frame program at $bare" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/velor-start-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/program" "$work/home/Desktop" "$work/home/Documents" "$work/card/DCIM" "$work/handhelds"
cp "$exe" "$work/program/$name"
for lib in libScrambit.so libVelorWebView.so librapi.so libProbewellARM.so; do
  [ -e "$bindir/$lib" ] && ln -s "$bindir/$lib" "$work/program/$lib"
done
printf '[Servers]\r\nWebHost=http://127.0.0.1:9\r\nWebHostSecure=http://127.0.0.1:9\r\nMemberSite=http://127.0.0.1:9\r\nMemberSiteSecure=http://127.0.0.1:9\r\n' \
  > "$work/servers.ini"
printf '[volume]\nroot=%s/\nkind=removable\nlabel=VELOR SD\ntotal=4G\nfree=3G\n' "$work/card" > "$work/volumes.ini"
export VELOR_SERVERS="$work/servers.ini" WEBKIT_DISABLE_COMPOSITING_MODE=1 HOME="$work/home" \
  VELOR_VOLUMES="$work/volumes.ini" VELOR_HANDHELDS="$work/handhelds" VELOR_DESKTOP_OPENER=/bin/true

now() { date +%s.%N; }

# time_to_drawn_window TITLE PROGRAM [ARGS...]: prints the seconds until a
# window of the started process (of that title, when not empty) is visible
# with its content drawn; fails when none came within a minute (the program
# may be slow on a loaded machine).
time_to_drawn_window() {
  local title=$1
  shift
  rm -rf "$work/runtime" "$work/config"
  mkdir -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
  local t0 pid win="" deadline picture previous="" t_capture t_previous="" drawn=""
  t0=$(now)
  "$@" >/dev/null 2>&1 &
  pid=$!
  deadline=$(($(date +%s) + 60))
  while [ -z "$drawn" ] && [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    if [ -z "$win" ]; then
      if [ -n "$title" ]; then
        # --all: xdotool's search takes a window that meets any one condition otherwise.
        win=$(xdotool search --all --onlyvisible --pid "$pid" --name "^$title\$" 2>/dev/null | head -n 1)
      else
        win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
      fi
      continue
    fi
    t_capture=$(now)
    # The picture's signature and its number of colours.
    picture=$(import -silent -window "$win" -format '%# %k' info: 2>/dev/null) || { win=""; previous=""; continue; }
    if [ "${picture##* }" -gt 1 ] 2>/dev/null && [ "$picture" = "$previous" ]; then
      drawn=$t_previous
    fi
    previous=$picture
    t_previous=$t_capture
  done
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -n "$drawn" ] || return 1
  echo "$drawn - $t0" | bc -l
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

ours=() theirs=()
for ((r = 1; r <= rounds; r++)); do
  for side in $( ((r % 2)) && echo "ours bare" || echo "bare ours"); do
    if [ "$side" = ours ]; then
      t=$(time_to_drawn_window "${WINDOW:-}" "$work/program/$name" V_SUITE) ||
        { echo "round $r: no drawn $name window appeared" >&2; exit 1; }
      ours+=("$t")
    else
      t=$(time_to_drawn_window "" "$bare") || { echo "round $r: no drawn bare frame appeared" >&2; exit 1; }
      theirs+=("$t")
    fi
    printf 'round %d: %-9s window drawn after %.3f s\n' "$r" "$side" "$t"
  done
done
mo=$(median "${ours[@]}")
mb=$(median "${theirs[@]}")
printf 'medians of %d rounds: %s %.3f s, bare frame %.3f s, ratio %.2f, load %s\n' \
  "$rounds" "$name" "$mo" "$mb" "$(echo "$mo / $mb" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
