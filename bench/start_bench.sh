#!/bin/bash
# The suite's windowed programs' start-up against the least a wx program does:
# seconds from the start of a program to the window a user meets first, on
# the screen with its content drawn; run by hand.
#
#   bench/start_bench.sh [rounds] [BINDIR]     every windowed program of the
#       suite (default 5 rounds; BINDIR defaults to the build's bin folder
#       beside this script's build, build/bin)
#   bench/start_bench.sh PROGRAM [rounds]      one of them (its path)
#
# What is timed for each program (the window it puts up for a user first,
# named in the output):
#   Startdeck   its launcher window "벨로르 퀵메뉴"
#   Mapwright   its main window "벨로르 매니저", with its loading popup on it
#               (the web host here never answers, so no server-error box
#               comes over it while it is timed)
#   Datadeck    its target chooser "Velor Device" (the first window a user
#               meets), and in a row of its own its main window "Velor Data
#               Manager", which shows once the chooser closes: for one card
#               by itself after the chooser's own 2 s
#   Camwarden   its wait window (untitled; its main window follows once the
#               web host answered, which it never does here)
#   Stockroom   its wait window "벨로르 매니저" (the contents window follows
#               once the web host answered)
#   Rejuvo      its window "벨로르 자동 업그레이드"
#   Swapling    its countdown box ("5 초 후 시작합니다."), as Rejuvo starts it:
#               with a new Rejuvo ("1.tmp") beside the old one
#   Picturist   its window "벨로르 매니저 - 사/진/편/집", with the photo-editing
#               control's test double (photohost/tests/double) and regsvr
#               beside it
#   bare        velor-bare-frame: one frame with one button, linked with wx's
#               core and base only, started beside every program
#
# Needs a display (tests/support/with_display.sh or xvfb-run -a -s "-screen 0
# 1280x1024x24" will do) and velor-drawn-window, built beside the programs
# with the benchmarks. Each round starts
# the program from a program folder of its own (a copy, with the
# libraries it loads from there beside it when they are built; started with
# the suite token), made with its settings by a first start that is not
# timed (see the rounds' loop; Swapling, whose swap may take its new
# Rejuvo, gets a fresh folder every round), with its settings, runtime and home folders in the
# build's bench-work folder (or $VELOR_BENCH_DIR), one fake card, no
# handheld, against a web host that takes connections and never answers
# (one that refused them brought server-error boxes over the windows being
# timed, whose drawing was timed with them), and the bare frame, the one
# that goes first alternating between rounds. A window that is mapped may
# still be empty: each is timed until its part of the screen holds more than
# one colour and stays so, unchanged, for a second (velor-drawn-window grabs it
# every few milliseconds on one X connection; the time is that of the first
# of those captures, and both sides pay the same captures), then ended. A round in which no drawn window
# came within a minute is told and left out (a loaded machine can miss one);
# a program that misses more than half of its rounds fails. Prints every
# round, the medians, their ratio and the machine's load.
set -u
here=$(dirname "$(readlink -f "$0")")
if [ $# -ge 1 ] && [ -x "$1" ] && [ ! -d "$1" ]; then
  only=$(basename "$1")
  bindir=$(dirname "$(readlink -f "$1")")
  rounds=${2:-5}
else
  only=""
  rounds=${1:-5}
  bindir=$(readlink -f "${2:-$here/../build/bin}")
fi
builddir=$(dirname "$bindir")
bare=$bindir/velor-bare-frame
[ -x "$bare" ] || { echo "no bare frame program at $bare" >&2; exit 1; }
bench_root=${VELOR_BENCH_DIR:-$builddir/bench-work}
mkdir -p "$bench_root" && work=$(mktemp -d "$bench_root/velor-start-XXXXXX") || exit 1
# The web host: takes every connection and answers nothing, so that every
# request waits, as on a slow network.
python3 -c 'import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(128)
print(s.getsockname()[1], flush=True)
sys.stdout.close()
held = []
while True:
    held.append(s.accept()[0])' >"$work/port" &
host=$!
trap 'kill "$host" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
[ -n "$port" ] || { echo "the silent web host did not start" >&2; exit 1; }
url=http://127.0.0.1:$port
mkdir -p "$work/home/Desktop" "$work/home/Documents" "$work/card/DCIM" "$work/handhelds"
printf '[Servers]\r\nWebHost=%s\r\nWebHostSecure=%s\r\nMemberSite=%s\r\nMemberSiteSecure=%s\r\nFileHost=%s\r\nPictureHost=%s\r\n' \
  "$url" "$url" "$url" "$url" "$url" "$url" >"$work/servers.ini"
printf '[volume]\nroot=%s/\nkind=removable\nlabel=VELOR SD\ntotal=4G\nfree=3G\n' "$work/card" > "$work/volumes.ini"
export VELOR_SERVERS="$work/servers.ini" WEBKIT_DISABLE_COMPOSITING_MODE=1 HOME="$work/home" \
  VELOR_VOLUMES="$work/volumes.ini" VELOR_HANDHELDS="$work/handhelds" VELOR_DESKTOP_OPENER=/bin/true

# The programs: name|arguments|title of the window timed (empty: the
# process's first window)|what that window is.
programs=(
  "Startdeck|V_SUITE|벨로르 퀵메뉴|launcher window"
  "Mapwright|V_SUITE|벨로르 매니저|main window"
  "Datadeck|V_SUITE|Velor Device|target chooser (first window)"
  "Datadeck|V_SUITE|Velor Data Manager|main window, after the chooser"
  "Camwarden|V_SUITE||wait window"
  "Stockroom|V_SUITE|벨로르 매니저|wait window"
  "Rejuvo|V_SUITE|벨로르 자동 업그레이드|window"
  "Swapling|V_SUITE||countdown box"
  "Picturist|/ThumbSizeW=120 /|벨로르 매니저 - 사/진/편/집|window"
)

now() { date +%s.%N; }

# A fresh program folder for the program: its copy and what it loads or
# finds beside it.
program_folder() {
  local name=$1 dir=$work/program
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$bindir/$name" "$dir/$name" || return 1
  for lib in libScrambit.so libVelorWebView.so librapi.so libProbewellARM.so; do
    [ -e "$bindir/$lib" ] && ln -s "$bindir/$lib" "$dir/$lib"
  done
  case $name in
    Swapling)
      # The new Rejuvo is a text: the swap, if the box ran out before the
      # end of its timing, starts nothing.
      cp "$bindir/Rejuvo" "$dir/Rejuvo" && echo new >"$dir/1.tmp" || return 1
      ;;
    Picturist)
      cp "$builddir/photohost/tests/double/libPicturist.so" "$dir/libPicturist.so" &&
        cp "$bindir/regsvr" "$dir/regsvr" || return 1
      ;;
  esac
}

# time_to_drawn_window TITLE PROGRAM [ARGS...]: prints the seconds until a
# window of the started process (of that title, when not empty) is visible
# with its content drawn; fails when none came within a minute (the program
# may be slow on a loaded machine).
time_to_drawn_window() {
  local title=$1
  shift
  rm -rf "$work/runtime"
  mkdir -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
  local t0 pid drawn=""
  t0=$(now)
  "$@" >/dev/null 2>&1 &
  pid=$!
  drawn=$("$bindir/velor-drawn-window" "$pid" "$title")
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  [ -n "$drawn" ] || return 1
  echo "$drawn - $t0" | bc -l
}

median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

status=0
summary=()
for entry in "${programs[@]}"; do
  IFS='|' read -r name args title which <<<"$entry"
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  [ -x "$bindir/$name" ] || { echo "$name: not built in $bindir, left out" >&2; status=1; continue; }
  label="$name, $which${title:+ \"$title\"}"
  ours=() theirs=()
  failed="" missed=0
  # The program's folder and settings are made once, by a first start that
  # is not timed: a first start after an install stores the settings the
  # program has not found (Startdeck's settings file, Picturist's registry
  # keys), each a replacement of the file that waits for the disk; the rounds
  # time the start a user makes every day, as the bare frame's, which stores
  # nothing.
  rm -rf "$work/config"
  if program_folder "$name"; then
    # shellcheck disable=SC2086 # the arguments are words
    time_to_drawn_window "$title" "$work/program/$name" $args >/dev/null ||
      echo "$label: the first start showed no drawn window" >&2
  else
    failed="its program folder cannot be made"
  fi
  for ((r = 1; r <= rounds && ${#failed} == 0; r++)); do
    for side in $( ((r % 2)) && echo "ours bare" || echo "bare ours"); do
      if [ "$side" = ours ]; then
        if [ "$name" = Swapling ]; then
          program_folder "$name" || { failed="its program folder cannot be made"; break 2; }
        fi
        # shellcheck disable=SC2086 # the arguments are words
        t=$(time_to_drawn_window "$title" "$work/program/$name" $args) || t=""
        [ -n "$t" ] && ours+=("$t")
      else
        t=$(time_to_drawn_window "" "$bare") || t=""
        [ -n "$t" ] && theirs+=("$t")
      fi
      if [ -n "$t" ]; then
        printf '%s, round %d: %-4s drawn after %.3f s\n' "$label" "$r" "$side" "$t"
      else
        printf '%s, round %d: %-4s no drawn window within a minute, round left out\n' "$label" "$r" "$side"
        missed=$((missed + 1))
      fi
    done
  done
  if [ -z "$failed" ] && { [ $((${#ours[@]} * 2)) -lt "$rounds" ] || [ $((${#theirs[@]} * 2)) -lt "$rounds" ]; }; then
    failed="drawn in ${#ours[@]} of $rounds rounds, the bare frame in ${#theirs[@]}"
  fi
  if [ -n "$failed" ]; then
    echo "$label: $failed" >&2
    summary+=("$(printf '%-58s FAILED: %s' "$label" "$failed")")
    status=1
    continue
  fi
  mo=$(median "${ours[@]}")
  mb=$(median "${theirs[@]}")
  summary+=("$(printf '%-58s %.3f s  bare frame %.3f s  ratio %.2f  load %s%s' "$label" "$mo" "$mb" \
    "$(echo "$mo / $mb" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)" \
    "$( ((missed)) && echo "  ($missed runs missed)")")")
done
echo "medians of $rounds rounds, until the window is drawn:"
printf '  %s\n' "${summary[@]}"
exit $status
