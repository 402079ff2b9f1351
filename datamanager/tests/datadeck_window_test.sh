#!/bin/bash
# Datadeck's windows under X, driven with the real pointer and keyboard
# through xdotool: start-up and the second start, the frame's place and
# limits, the menu bar's popups, the splitter's column drag, the message box,
# the older layout before Vista; then the panes on a fake card (a
# VELOR_VOLUMES manifest) and a stand-in handheld: the target chooser, the
# copy buttons, cut and paste, renames, a new folder, a delete, the preview,
# and the lower pair's swap.
# The program runs from a copy in a temporary program folder, so that its
# StartdeckConfig.ini is the test's own. Screenshots go to $SHOTS.
#   datadeck_window_test.sh PROGRAM [PROBE] [frame|panes|link|all] [X_SHOT]
# The third argument chooses the part (each starts its own programs), so
# that the two can run side by side. X_SHOT (tests/support) takes the
# screenshots and counts colours in them; by default it is found beside the
# program.
# Every step waits for what its action brings about (the trace line the
# program writes with VELOR_LOG=1, a window, a file, a size), never a fixed
# time; each wait is bounded by $WAIT seconds, so that a loaded machine only
# makes the run slower, and a failed wait names what it awaited.
set -u
PROGRAM="$1"
PROBE="${2:-}"  # a stand-in for the caller's window (an endpoint that records its messages)
PART="${3:-all}"
XSHOT="${4:-$(dirname "$PROGRAM")/x_shot}"
. "$(dirname "$0")/../../tests/support/wait_scale.sh"
WAIT=$(scaled 60)
SHOTS="${VELOR_SCREENSHOT_DIR:-$(dirname "$PROGRAM")/../screenshots}/datadeck"
if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null || ! command -v convert >/dev/null || [ ! -x "$XSHOT" ]; then
  echo "SKIP: needs an X display, xdotool, ImageMagick's convert and x_shot"
  exit 77
fi
mkdir -p "$SHOTS"
WORK=$(mktemp -d)
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
  [ -n "${PROBE_PID:-}" ] && kill "$PROBE_PID" 2>/dev/null && wait "$PROBE_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR="$WORK/run" XDG_CONFIG_HOME="$WORK/config" VELOR_LOG=1
export VELOR_DESKTOP_OPENER=/bin/true
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
mkdir -p "$WORK/bin"
cp "$PROGRAM" "$WORK/bin/Datadeck"
# The RAPI layer and the handheld's library sit in the program folder.
for lib in librapi.so libProbewellARM.so; do cp "$(dirname "$PROGRAM")/$lib" "$WORK/bin/" 2>/dev/null; done
# A home with a desktop, one fake card, and the folder where handhelds appear.
export HOME="$WORK/home" VELOR_HANDHELDS="$WORK/handhelds" VELOR_VOLUMES="$WORK/volumes.ini"
DESK="$HOME/Desktop"
CARD="$WORK/card"
mkdir -p "$DESK" "$HOME/Documents" "$CARD/DCIM" "$VELOR_HANDHELDS"
printf '[volume]\nroot=%s/\nkind=removable\nlabel=VELOR SD\ntotal=4G\nfree=3G\n' "$CARD" > "$VELOR_VOLUMES"
APP="$WORK/bin/Datadeck"
INI="$WORK/bin/StartdeckConfig.ini"
LOG="$WORK/log"
: > "$LOG"
MARK=0
FAILS=0
# A pause without a process: a read that times out on a pipe no one writes.
# The waits below poll twenty times a second, and a sleep (or a tail and a
# grep) started for each poll cost more processor time than the program
# watched, most of all on a busy machine, where the waits grow longer.
mkfifo "$WORK/tick"
exec 8<>"$WORK/tick"
pause() { read -r -t "$1" -u 8 || true; }
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
check() { # what, got, want
  if [ "$2" == "$3" ]; then echo "ok: $1 ($2) [${SECONDS} s]"; else fail "$1: got '$2', want '$3' [${SECONDS} s]"; fi
}
shot() { "$XSHOT" "$SHOTS/$1.png"; }
# The pixels of a rectangle of a screenshot whose colour lies within `near`
# of r,g,b in each channel; with a ground colour, only on the lines that
# have that ground for the most part (the lines of one list row).
count_colour() { # shot, x y w h, r g b, near [, ground r g b]
  "$XSHOT" count "$SHOTS/$1.png" "${@:2}"
}
# Checks that at least `least` pixels of the rectangle have the colour, the
# screen shot again until they have (a window may still be painting).
check_colour() { # what, least, shot, x y w h, r g b, near [, ground r g b]
  local n end=$((SECONDS + WAIT))
  while n=$(count_colour "${@:3}"); [ "${n:-0}" -lt "$2" ] && [ "$SECONDS" -lt "$end" ]; do
    pause 0.2
    shot "$3"
  done
  if [ "${n:-0}" -ge "$2" ]; then echo "ok: $1 ($n pixels)"; else fail "$1: ${n:-0} pixels of (${8},${9},${10}), want $2 or more"; fi
}
# Checks that the share of a rectangle's pixels with the colour lies between
# lo and hi percent: a repeated pattern (dashes, dots) that is drawn as its
# picture has it, not stretched from one column.
check_share() { # what, lo, hi, shot, x y w h, r g b, near
  local n total=$(($7 * $8))
  n=$(count_colour "${@:4}")
  local pct=$((100 * ${n:-0} / (total > 0 ? total : 1)))
  if [ "$pct" -ge "$2" ] && [ "$pct" -le "$3" ]; then echo "ok: $1 ($pct %)"
  else fail "$1: $pct % of $total pixels of (${9},${10},${11}), want $2 to $3 %"; fi
}
# A screenshot's rectangle as raw pixels (to compare two looks of one place).
pixels_of() { # shot, x y w h
  "$XSHOT" hash "$SHOTS/$1.png" "${@:2}"
}
# The log's lines as the shell reads them itself, each with its line end
# (the last one may still lack it, half written): the polls below look at
# the log twenty times a second, and a grep, tail or wc started for every
# look cost more than the look. The patterns are extended regular
# expressions, as in fresh_has.
log_lines() { mapfile LOG_LINES <"$LOG"; }
# The lines from the index on that match the pattern, as the log has them.
lines_from() { # index, pattern
  local line
  for line in "${LOG_LINES[@]:$1}"; do [[ $line =~ $2 ]] && printf '%s' "$line"; done
  return 0
}
# How many of those there are.
count_from() { # index, pattern
  local line n=0
  for line in "${LOG_LINES[@]:$1}"; do [[ $line =~ $2 ]] && n=$((n + 1)); done
  echo "$n"
}
count() { log_lines; count_from 0 "$1"; }
last() {
  local i
  log_lines
  for ((i = ${#LOG_LINES[@]} - 1; i >= 0; i--)); do
    [[ ${LOG_LINES[i]} =~ $1 ]] && { printf '%s\n' "${LOG_LINES[i]%$'\n'}"; break; }
  done
  return 0
}
# The log from the mark on: what the actions since then brought about. A
# line still being written is left after the mark, to be read whole.
mark() {
  log_lines
  MARK=${#LOG_LINES[@]}
  [[ $MARK -gt 0 && ${LOG_LINES[MARK - 1]} != *$'\n' ]] && MARK=$((MARK - 1))
  return 0
}
# The x and y of the last log line with the pattern: the pair after the word.
point_of() { last "$1" | sed "s/.* $2 \([0-9-]*\),\([0-9-]*\).*/\1 \2/"; }
fresh() { log_lines; printf '%s' "${LOG_LINES[@]:MARK}"; }
# The lines since the mark that match the pattern, and how many they are.
fresh_lines() { log_lines; lines_from "$MARK" "$1"; }
fresh_count() { log_lines; count_from "$MARK" "$1"; }
running() { [ -z "$APP_PID" ] || kill -0 "$APP_PID" 2>/dev/null; }
# A failed wait ends the run: the steps after it would act on a window that
# is not there.
give_up() {
  echo "FAIL: $* [${SECONDS} s]"
  echo "--- the program's log, last lines:"
  tail -n 30 "$LOG"
  shot failed
  exit 1
}
# Waits until a shell condition holds.
wait_until() { # what, condition
  local end=$((SECONDS + WAIT))
  until eval "$2"; do
    [ "$SECONDS" -lt "$end" ] || give_up "waited $WAIT s for $1"
    # The program may end between the condition and this look (a wait for
    # its end, say): the condition decides once more before giving up.
    running || eval "$2" || give_up "the program ended while the test waited for $1"
    pause 0.05
  done
}
# Whether the log since the mark has a line that matches the pattern (an
# extended regular expression), read by the shell itself.
fresh_has() { # pattern
  local lines line
  mapfile -t -s "$MARK" lines <"$LOG"
  for line in "${lines[@]}"; do [[ $line =~ $1 ]] && return 0; done
  return 1
}
# Waits for a log line since the mark.
await() { # pattern, what
  local awaited="$1"
  wait_until "$2 (a log line '$1')" 'fresh_has "$awaited"'
}
# Re-evaluates a command until it gives the wanted text (or the bound
# passes), then checks it.
check_until() { # what, command, want
  local end=$((SECONDS + WAIT)) got
  while got=$(eval "$2"); [ "$got" != "$3" ] && [ "$SECONDS" -lt "$end" ]; do pause 0.05; done
  check "$1" "$got" "$3"
}
await_exit() { # what ended it
  wait_until "the program to end ($1)" '! kill -0 "$APP_PID" 2>/dev/null'
  wait "$APP_PID" 2>/dev/null
  APP_PID=""
}
# xdotool's search ends with an error when a window it looks at goes away
# meanwhile (the chooser closing as the main window comes): it is asked again
# until the bound, not once.
find_window() {
  local end=$((SECONDS + WAIT))
  WIN=""
  until WIN=$(xdotool search --onlyvisible --name "^Velor Data Manager$" 2>/dev/null | head -1); [ -n "$WIN" ]; do
    [ "$SECONDS" -lt "$end" ] || give_up "waited $WAIT s for the window 'Velor Data Manager'"
    pause 0.1
  done
}
start() {
  : > "$LOG"
  MARK=0
  "$APP" "$@" 2>>"$LOG" 8<&- &
  APP_PID=$!
  # The target chooser of the start-up closes itself for the one card.
  await "chooser: closed" "the start-up's target chooser to close itself"
  find_window
  await "splitter: pane 0 at" "the panes' first layout"
}
stop() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
  APP_PID=""
}
geometry() { # x y w h of the main window
  eval "$(xdotool getwindowgeometry --shell "$WIN")"
  echo "$X $Y $WIDTH $HEIGHT"
}
size() { geometry | awk '{print $3 " x " $4}'; }
# The main window's place, and the menu bar's row.
frame_place() {
  read -r X0 Y0 W0 H0 < <(geometry)
  BAR_Y=$((Y0 + 37 + 14))
}
# A round trip through the program: the menu bar's "  파일  " popup opened
# and closed. What was sent before it has been handled once it is back.
round_trip() {
  mark
  xdotool mousemove $((X0 + 20)) "$BAR_Y" click 1
  await "menubar: open 0" "the file menu (a round trip through the program)"
  xdotool key Escape
  await "menubar: closed" "the file menu to close (a round trip through the program)"
}
# Whether the menu bar's last two lines since the mark, each without its
# first word, are "open 0" and then "closed": the round trip after a try.
menubar_ends_open_0_closed() {
  local line lines=() menubar="menubar: "
  log_lines
  for line in "${LOG_LINES[@]:MARK}"; do [[ $line =~ $menubar ]] && lines+=("${line%$'\n'}"); done
  local n=${#lines[@]}
  ((n >= 2)) || return 1
  local before=${lines[n - 2]} after=${lines[n - 1]}
  [[ $before == *" "* ]] && before=${before#* }
  [[ $after == *" "* ]] && after=${after#* }
  [ "$before $after" == "open 0 closed" ]
}
# Opens the menu bar's "도움말 " popup with a click on its button, found the
# first time by trying x (each try followed by a round trip); sets BX.
open_help_menu() {
  if [ -z "${HELP_DX:-}" ]; then
    for x in $(seq $((X0 + 100)) 4 $((X0 + 160))); do
      mark
      xdotool mousemove "$x" "$BAR_Y" click 1 key Escape mousemove $((X0 + 20)) "$BAR_Y" click 1 key Escape
      wait_until "the menu bar to answer a click at x $x" 'menubar_ends_open_0_closed'
      if fresh_has "menubar: open 3"; then HELP_DX=$((x - X0)); break; fi
    done
    [ -n "${HELP_DX:-}" ] || give_up "no help button on the menu bar between x $((X0 + 100)) and $((X0 + 160))"
  fi
  BX=$((X0 + HELP_DX))
  mark
  xdotool mousemove "$BX" "$BAR_Y" click 1
  await "menubar: open 3" "the help menu (a click on its button)"
}
# The program's window on show with its top-left corner at x,y, if any (one
# look at all its windows: a box that shows for a few seconds is seen even
# when every process start takes long).
window_placed() { # x y
  local id x y w h
  while read -r id x y w h; do
    [ "$x $y" == "$1 $2" ] && { echo "$id"; return 0; }
  done < <("$XSHOT" windows "$APP_PID" 2>/dev/null)
  return 1
}
place_of() { # window
  local id x y w h
  while read -r id x y w h; do
    [ "$id" == "$1" ] && { echo "$x $y"; return 0; }
  done < <("$XSHOT" windows "$APP_PID" 2>/dev/null)
  echo " "
}

frame_part() {
# Without the suite token the program ends at once, without a window.
timeout "$WAIT" "$APP" "activate|5" 2>/dev/null
check "no token: exit" "$?" "255"
check "no token: no window" "$(xdotool search --name '^Velor Data Manager$' 2>/dev/null | wc -l)" "0"

# No saved place: centred at 926 x 650.
start "V_SUITE"
check_until "first start size" size "926 x 650"
check_until "first start centred" 'geometry | awk "{print \$1 \",\" \$2}"' "$(( (1280 - 926) / 2 )),$(( (1024 - 650) / 2 ))"
frame_place
shot frame
# The menu bar's button texts are red on its strip.
check_colour "the menu bar's texts are red" 20 frame $((X0 + 8)) $((Y0 + 40)) 221 28 255 0 0 40

# A second start brings the first window forward and ends.
mark
timeout "$WAIT" "$APP" "V_SUITE|7" 2>/dev/null
check "second start: exit" "$?" "255"
await "frame: activate" "the first window brought forward by the second start"
check "second start: one window" "$(xdotool search --name '^Velor Data Manager$' | wc -l)" "1"

# The caption buttons' tooltip: resting on the close button shows "닫기"
# centred under it.
mark
xdotool mousemove $((X0 + 926 - 112 + 75 + 3 + 11)) $((Y0 + 8 + 11))
await "tooltip:" "the tooltip of the close button"
check "tooltip over the close button" "$(last 'tooltip:' | awk '{print $2}')" "닫기"
read -r TX TW < <(last 'tooltip: 닫기' | sed 's/.* at \([0-9-]*\),[0-9-]* size \([0-9]*\)x.*/\1 \2/')
check "tooltip centred under the button" "$((TX + TW / 2))" "$((X0 + 926 - 112 + 75 + 3 + 11))"
shot tooltip_close
xdotool mousemove $((X0 + 400)) $((Y0 + 300))

# Menu bar (client x 5 + buttons): open "도움말 ", right arrow wraps to "  파일  ", Escape closes.
open_help_menu
check "help popup open" "$(last 'menubar: open' | awk '{print $3}')" "3"
shot menu_help
arrow() { mark; xdotool key "$1"; await "menubar: open" "the next popup after the key $1"; }
arrow Right
check "right arrow on help wraps to file" "$(last 'menubar: open' | awk '{print $3}')" "0"
shot menu_file
arrow Left
check "left arrow on file wraps to help" "$(last 'menubar: open' | awk '{print $3}')" "3"
arrow Left
shot menu_view
arrow Left
shot menu_edit
mark
xdotool key Escape
await "menubar: closed" "the popup to close on Escape"
check "escape closes the popup" "$(last 'menubar:' | cut -d' ' -f2)" "closed"
shot menu_closed
# Two quick clicks on a button open its popup and close it again, as two
# slow ones do: the toolkit gives the second only as a double click. (Ten
# pixels from the last press, which would otherwise make a triple click.)
mark
xdotool mousemove $((BX + 10)) "$BAR_Y" click --repeat 2 --delay 60 1
await "menubar: closed" "the second of two quick clicks to close the help menu"
check "two quick clicks open and close the help menu" "$(fresh_count 'menubar: open 3') $(last 'menubar:' | cut -d' ' -f2)" "1 closed"

# Splitter (at (8, 64): client (5, 61) inside the 3-pixel border): the column divider where the last layout put it
# (the starting column 256 lies left of the 300-pixel limit, so the first
# resize moves it there).
SX=$((X0 + 8)); SY=$((Y0 + 64))
column() { last 'splitter: width' | sed 's/.*column=\([0-9]*\).*/\1/'; }
check_until "column after the first resize" column "300"
COL=$(column)
check "the PC tree's place (after Vista)" "$(last 'splitter: pane 0 at' | sed 's/.* at \([0-9-]*\),\([0-9-]*\) .*/\1,\2/')" "21,98"
mark
xdotool mousemove $((SX + 40)) $((SY + 100)) click 1   # focus into the PC tree
await "frame: pane 1" "the PC tree's report of its index"
mark
xdotool mousemove $((SX + COL)) $((SY + 100)) mousedown 1
await "splitter: down at" "the column drag to start"
xdotool mousemove $((SX + 700)) $((SY + 100))
shot splitter_dragging
mark
xdotool mouseup 1
await "splitter: up at" "the column drag to end"
check_until "column drag stops at width - 500" "last 'splitter: width' | cut -d' ' -f2-3" "width=915 column=415"
# Escape mid-drag: no new layout, the focus back to the pane that had it.
mark
xdotool mousemove $((SX + 110)) $((SY + 100)) click 1
await "frame: pane 1" "the PC tree to take the focus back from the splitter"
PANES_BEFORE=$(count "frame: pane 1")
LAYOUTS=$(count "splitter: width")
mark
xdotool mousemove $((SX + 415)) $((SY + 100)) mousedown 1
await "splitter: down at" "the second column drag to start"
xdotool mousemove $((SX + 330)) $((SY + 100)) key Escape
await "splitter: drag cancelled" "Escape to end the drag"
await "frame: pane 1" "the focus back in the PC tree after Escape"
check "escape mid-drag: focus back to the PC tree" "$(count 'frame: pane 1')" "$((PANES_BEFORE + 1))"
xdotool mouseup 1
round_trip
check "escape mid-drag: no layout" "$(count 'splitter: width')" "$LAYOUTS"

# Dragging the bottom-right corner inward stops at 926 x 650; outward grows.
# The frame says which part of it took the press; the pointer moves on once
# it has, so that a slow frame does not take the move first and the press at
# its end. A press that found another part is let go and made again.
drag() { # from x, y, to x, y, the part (hit code) the press must find (the button stays down)
  local try
  for try in 1 2 3; do
    mark
    xdotool mousemove "$1" "$2" mousedown 1
    await "frame: press hit" "the frame to take the press at $1,$2"
    [ "$(last 'frame: press hit' | awk '{print $4}')" = "$5" ] && break
    xdotool mouseup 1
  done
  check "the press at $1,$2 found part $5" "$(last 'frame: press hit' | awk '{print $4}')" "$5"
  xdotool mousemove "$3" "$4"
}
drag $((X0 + 923)) $((Y0 + 647)) $((X0 + 1000)) $((Y0 + 700)) 17
wait_until "the frame to grow under the corner drag" '[ "$(size)" != "926 x 650" ]'
xdotool mousemove $((X0 + 600)) $((Y0 + 400))
xdotool mouseup 1
check_until "corner drag inward stops at the minimum" size "926 x 650"
# A busy toolkit may take the press before it knows the pointer is over the
# corner, and then no drag begins: the drag is made again, a few times.
outward_done() {
  local end=$((SECONDS + $(scaled 20)))
  until [ "$(size)" = "1003 x 703" ]; do [ "$SECONDS" -lt "$end" ] || return 1; pause 0.05; done
}
for _ in 1 2 3; do
  drag $((X0 + 923)) $((Y0 + 647)) $((X0 + 1000)) $((Y0 + 700)) 17
  xdotool mouseup 1
  outward_done && break
done
check "corner drag outward" "$(size)" "1003 x 703"
# The first resize after the drag: the column at 6 + the stored width (13 left).
check_until "resize after a drag" "last 'splitter: width' | cut -d' ' -f3" "column=402"
shot frame_resized
# Two quick presses on the corner are a double click to the toolkit: the
# second must still take the corner, as a user pressing again at once wants.
# (The press before was elsewhere, so these two are not a third click.)
mark
xdotool mousemove $((X0 + 1000)) $((Y0 + 700)) click 1 mousedown 1
await "frame: press hit 17" "the first of two quick presses on the corner"
check_until "two quick presses on the corner both take it" "[ \$(fresh_count 'frame: press hit 17') -ge 2 ] && echo 1 || echo 0" "1"
xdotool mouseup 1
check "two quick presses leave the size" "$(size)" "1003 x 703"
# The right edge (the 3-pixel border) dragged inward stops at the minimum
# width; the bottom edge dragged down grows the height only.
frame_place
drag $((X0 + W0 - 2)) $((Y0 + 300)) $((X0 + W0 - 300)) $((Y0 + 310)) 11
xdotool mouseup 1
check_until "right edge inward stops at the minimum" geometry "$X0 $Y0 926 $H0"
drag $((X0 + 400)) $((Y0 + H0 - 2)) $((X0 + 380)) $((Y0 + H0 - 200)) 15
xdotool mouseup 1
check_until "bottom edge upward stops at the minimum" geometry "$X0 $Y0 926 650"

# The maximise button: the work area (the whole test screen), its restore
# look; pressed again, the normal place and size come back.
frame_place
mark
xdotool mousemove $((X0 + W0 - 112 + 50 + 3 + 11)) $((Y0 + 8 + 11)) click 1
await "frame: maximized" "the frame to maximise"
check_until "maximise fills the work area" geometry "0 0 1280 1024"
check "maximised trace" "$(last 'frame: maximized' | cut -d' ' -f2-)" "maximized at 0,0 size 1280x1024"
shot frame_maximized
mark
xdotool mousemove $((1280 - 112 + 50 + 3 + 11)) $((8 + 11)) click 1
await "frame: restored" "the frame to restore"
check_until "restore brings the normal place back" geometry "$X0 $Y0 $W0 $H0"

# The version box: Enter, Escape and Alt+F4 leave it open; its OK button closes it.
open_help_menu
mark
xdotool key Down Down Return
await "messagebox: at" "the version box"
check "version box size (three lines)" "$(last 'messagebox: kind' | awk '{print $5}')" "$(last 'messagebox: kind' | awk '{print $5}' | cut -dx -f1)x153"
# The box is centred on the frame.
read -r BW BH < <(last 'messagebox: kind' | awk '{print $5}' | tr x ' ')
read -r MBX MBY < <(point_of 'messagebox: at' at)
check "version box centred on the frame" "$MBX $MBY" "$((X0 + (W0 - BW) / 2)) $((Y0 + (H0 - BH) / 2))"
wait_until "the version box's window on show at $MBX,$MBY" 'BOX=$(window_placed "$MBX" "$MBY")'
shot version_box
xdotool key Return Escape alt+F4
# Dragged by its caption strip after the keys, the box follows: it was
# still open when they had been handled.
xdotool mousemove $((MBX + 60)) $((MBY + 20)) mousedown 1
xdotool mousemove $((MBX + 90)) $((MBY + 40))
xdotool mouseup 1
wait_until "the version box to follow a drag of its caption" '[ "$(place_of "$BOX")" == "$((MBX + 30)) $((MBY + 20))" ]'
check "keys leave the box open" "$(count 'messagebox: closed')" "0"
shot version_box_after_keys
# The OK button: centred, 48 above the bottom.
mark
xdotool mousemove $((MBX + 30 + BW / 2)) $((MBY + 20 + BH - 48 + 13)) click 1
await "messagebox: closed" "the OK button to close the version box"
check "OK closes the box with result 0" "$(last 'messagebox: closed')" "messagebox: closed result 0"

# Menu "종료" ends the program without saving the place.
mark
xdotool mousemove $((X0 + 20)) "$BAR_Y" click 1
await "menubar: open 0" "the file menu"
xdotool key Down Down Down Return
await_exit "the menu's 종료"
check "exit by the menu: nothing saved" "$(test -f "$INI" && grep -c DATAMANAGER "$INI" || echo 0)" "0"

# The close button saves the place; the next start opens there.
start "V_SUITE|0"
frame_place
xdotool mousemove $((X0 + 926 - 112 + 75 + 11)) $((Y0 + 5 + 11)) click 1
await_exit "the close button"
python3 - "$INI" <<'PY' > "$WORK/keys"
import sys
raw = open(sys.argv[1], "rb").read()
text = raw.decode("utf-16") if raw.startswith(b"\xff\xfe") else raw.decode("cp949")
print(" ".join(l.strip() for l in text.splitlines() if l.startswith("DATAMANAGER")))
PY
check "close button saves the place" "$(cat "$WORK/keys")" "DATAMANAGER_X=$X0 DATAMANAGER_Y=$Y0 DATAMANAGER_WIDTH=926 DATAMANAGER_HIEGHT=650"
printf '\xff\xfe' > "$INI"
printf '[POSITION]\r\nDATAMANAGER_X=100\r\nDATAMANAGER_Y=80\r\nDATAMANAGER_WIDTH=500\r\nDATAMANAGER_HIEGHT=900\r\n' | iconv -f UTF-8 -t UTF-16LE >> "$INI"
start "\"V_SUITE|123\""
check_until "saved place" geometry "100 80 926 900"
shot frame_saved_place
stop

# Before Vista (here: XP, 5.1) the frame takes its older layout: the
# splitter 65 from the top, 10 narrower and 99 lower than the client area.
rm -f "$INI"
VELOR_WINDOWS_VERSION=5.1 start "V_SUITE"
check "XP: the older layout" "$(last 'frame: xp')" "frame: xp"
check_until "XP: splitter width" "last 'splitter: width' | cut -d' ' -f2" "width=910"
check_until "XP: the PC tree 4 pixels lower than after Vista" "last 'splitter: pane 0 at' | sed 's/.* at \([0-9-]*\),\([0-9-]*\) .*/\1,\2/'" "21,102"
shot frame_xp
stop
}

# A stand-in handheld with two files on its card.
add_handheld() {
  mkdir -p "$VELOR_HANDHELDS/pda/Windows" "$VELOR_HANDHELDS/pda/Storage Card"
  printf 'one' > "$VELOR_HANDHELDS/pda/Storage Card/a.txt"
  printf 'two' > "$VELOR_HANDHELDS/pda/Storage Card/b.txt"
  printf 'oem = Velor NX\nplatform = PocketPC\nstore = 67108864 | 33554432\ncard = Storage Card | 2147483648 | 1073741824\n' \
    > "$VELOR_HANDHELDS/pda/handheld.ini"
}

panes_part() {
# ---- The panes. A fresh start shows the chooser for the one card, which
# closes itself after 2 s with the card as target.
printf 'hello' > "$DESK/a.txt"; printf 'cut me' > "$DESK/cut.txt"
printf 'from the card' > "$CARD/c.txt"; printf 'q' > "$CARD/keep.txt"
# Names that are not UTF-8: one in no code page on the desktop, one in CP949 (지도.txt) on the card.
BAD=$(printf 'inv\xff\xfename.txt')
CP949_NAME=$(printf '\xc1\xf6\xb5\xb5.txt')
# The desktop's opener writes down what it was asked to open.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' "$WORK/opened" > "$WORK/opener"
chmod +x "$WORK/opener"
export VELOR_DESKTOP_OPENER="$WORK/opener"
printf 'bad' > "$DESK/$BAD"; printf 'cp' > "$CARD/$CP949_NAME"
python3 - "$CARD" <<'PY'
import struct, sys, zlib
def png(w, h, rgb):
    raw = b''.join(b'\x00' + bytes(rgb) * w for _ in range(h))
    def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
for i, c in enumerate([(200, 40, 40), (40, 160, 60), (30, 80, 200)]):
    open(f'{sys.argv[1]}/DCIM/p{i}.png', 'wb').write(png(160, 120, c))
PY
rm -f "$INI"
# The caller's window: a stand-in endpoint with the id the command line names.
PROBE_PID=""
if [ -n "$PROBE" ]; then
  VELOR_PROBE_MODE=endpoint VELOR_PROBE_NAME=id.4242 VELOR_PROBE_OUT="$WORK/caller.log" "$PROBE" &
  PROBE_PID=$!
  wait_until "the caller's stand-in to listen" 'grep -q listening "$WORK/caller.log" 2>/dev/null'
fi
: > "$LOG"
MARK=0
"$APP" "V_SUITE|4242" 2>>"$LOG" 8<&- &
APP_PID=$!
await "chooser: open" "the target chooser at start-up"
await "chooser: row 0 at" "the chooser's rows"
shot chooser_one_card
check "one card: the chooser's offer" "$(last 'chooser: open' | cut -d' ' -f3-5)" "drives=1 handheld=0 auto=1"
await "chooser: closed" "the chooser to close itself"
check "one card: the chooser chose it" "$(last 'chooser: closed')" "chooser: closed ok $CARD/"
await "splitter: pane 3 at" "the panes' layout"
find_window
await "list 2: fill" "the PC list's rows"
await "list 4: fill $CARD" "the card list's rows"
check_until "the card tree shows the card" "last 'tree 3: root'" "tree 3: root VELOR SD ($CARD/)"
shot panes

# Places the trace gives in the frame; the frame's origin added.
frame_place
FX0=$X0; FY0=$Y0
pane_rect() {
  last "splitter: pane $1 at" | sed 's/.* at \([0-9-]*\),\([0-9-]*\) size \([0-9]*\),\([0-9]*\)/\1 \2 \3 \4/' |
    { read -r x y w h; echo "$((FX0 + x)) $((FY0 + y)) $w $h"; }
}
# Clicks down a pane's rows until the list reports the wanted row selected,
# trying first where a row of that name was seen last.
# Each try is followed by a click into the list's empty lower part, which
# the list answers with its status line: the try's answer, if any, has come
# once that line is there.
declare -A ROW_AT
select_row() { # pane (1 PC list, 3 card list), list index (2 or 4), name
  local PX PY PW PH y got list="$2"
  read -r PX PY PW PH < <(pane_rect "$1")
  for y in ${ROW_AT[$2:$3]:-} $(seq $((PY + 30)) 6 $((PY + PH - 10))); do
    local refills=0
    while :; do
      mark
      xdotool mousemove $((PX + 40)) "$y" click 1 mousemove $((PX + 40)) $((PY + PH - 10)) click 1
      # A selected row brings its own status line first.
      wait_until "list $2's status after a click into its empty part" \
        '[ "$(fresh_count "^list $list: status")" -eq $(($(fresh_count "^list $list: selected") + 1)) ] ||
         fresh_has "^list $list: fill"'
      fresh_has "^list $list: fill" || break
      # The list read its folder again meanwhile (the change notices of the
      # last action) and brought its own selection and status lines, which
      # tell nothing of the clicks: once its lines are out (they end with its
      # status), the same place is tried again.
      ((++refills < 5)) || { fail "list $2 kept reading its folder again"; return 1; }
      wait_until "list $2's refill to end" '[[ "$(last "^list $list: ")" == "list $list: status"* ]]'
    done
    got=$(fresh_lines "^list $2: selected " | tail -1 | cut -d' ' -f4-)
    [ -n "$got" ] && ROW_AT[$2:$got]=$y
    if [ "$got" == "$3" ]; then
      mark
      xdotool mousemove $((PX + 40)) "$y" click 1
      await "list $2: selected $3\$" "list $2 to select $3 again"
      return 0
    fi
  done
  fail "row $3 not found in list $2"; return 1
}
button() {
  last "splitter: button $1 at" | sed 's/.* at \([0-9]*\),\([0-9]*\)/\1 \2/' | { read -r x y; echo "$((FX0 + x)) $((FY0 + y))"; }
}
# Where the splitter's last layout put the dividers, once what the program
# had to do has been done: the column, and the band's centre counted from
# the splitter's bottom.
dividers() {
  round_trip >/dev/null
  last 'splitter: width' | sed 's/.*column=\([0-9]*\) band=\([0-9]*\) height=\([0-9]*\).*/\1 \2 \3/' |
    { read -r c b h; echo "column=$c band=height-$((h - b))"; }
}

# The copy buttons both ways (a copy in one row, a paste in the other).
select_row 1 2 a.txt
read -r BX1 BY1 < <(button 80007)
xdotool mousemove "$BX1" "$BY1" click 1
check_until "copy toward the card" 'cat "$CARD/a.txt" 2>/dev/null' "hello"
select_row 3 4 c.txt
# The selected rows' colours: the focused card list's c.txt white on blue,
# the PC list's a.txt (its list lost the focus) in the row text on the
# button face.
shot selection_colours
read -r PX PY PW PH < <(pane_rect 3)
check_colour "the focused list's selected row" 300 selection_colours "$PX" $((${ROW_AT[4:c.txt]} - 3)) "$PW" 7 122 170 211 2
read -r PX PY PW PH < <(pane_rect 1)
check_colour "the unfocused list's selected row" 300 selection_colours "$PX" $((${ROW_AT[2:a.txt]} - 3)) "$PW" 7 240 240 240 1
# (Its thin glyphs are blended with the ground: their ink is the row text
# lightened, blue, never the theme's white or grey.)
check_colour "the unfocused list's selected text" 8 selection_colours "$PX" $((${ROW_AT[2:a.txt]} - 22)) 120 45 \
  100 130 160 25 240 240 240
read -r BX2 BY2 < <(button 80006)
xdotool mousemove "$BX2" "$BY2" click 1
check_until "copy toward the PC" 'cat "$DESK/c.txt" 2>/dev/null' "from the card"

# Names that are not UTF-8 (written by another system) show in their rows,
# read as CP949 where their bytes are CP949, else with a mark for each bad
# byte; what is done to them is done to their own bytes: opening one, a copy
# to the card, a rename left as the name shows, a delete (its question shows
# the name).
select_row 3 4 "지도.txt"
select_row 1 2 $'inv\uFFFD\uFFFDname.txt'
shot names_not_utf8
mark
xdotool key Return
await "list 2: open" "Enter to open the name that is not UTF-8"
check_until "the opener gets the name's own bytes" 'cat "$WORK/opened" 2>/dev/null' "$DESK/$BAD"
read -r BX1 BY1 < <(button 80007)
xdotool mousemove "$BX1" "$BY1" click 1
check_until "a name that is not UTF-8 copied to the card keeps its bytes" 'cat "$CARD/$BAD" 2>/dev/null' "bad"
select_row 3 4 $'inv\uFFFD\uFFFDname.txt'
mark
xdotool key F2
await "list 4: rename start" "F2 to start the rename of a name that is not UTF-8"
xdotool key Return
await "list 4: rename unchanged" "the rename left as the name shows"
check "the rename left as the name shows keeps its bytes" "$(ls "$CARD" | grep -c '^inv')$(cat "$CARD/$BAD" 2>/dev/null)" "1bad"
select_row 3 4 $'inv\uFFFD\uFFFDname.txt'
mark
xdotool key Delete
await "messagebox: at" "the question of the delete of a name that is not UTF-8"
read -r MBW MBH < <(last 'messagebox: kind 1' | awk '{print $5}' | tr x ' ')
read -r MBX MBY < <(point_of 'messagebox: at' at)
wait_until "the delete's question on show at $MBX,$MBY" 'window_placed "$MBX" "$MBY" >/dev/null'
shot delete_question_not_utf8
xdotool mousemove $((MBX + MBW / 2 - 45)) $((MBY + MBH - 34)) click 1
check_until "the delete of a name that is not UTF-8" 'ls "$CARD" | grep -c "^inv"' "0"
# Removed from outside, such a name leaves the card list too (its change
# notice names only its folder); the list keeps the rows the steps below expect.
mark
rm "$CARD/$CP949_NAME"
await "list 4: fill $CARD/ rows=4" "the card list without the CP949 name"

# The PC list's grid: a line at each column's end in the stripes' colour
# (236,236,236), seen on its white rows, and nowhere the theme's grey rules.
read -r PX PY PW PH < <(pane_rect 1)
check_colour "the PC list's grid lines on its white rows" 40 selection_colours "$PX" $((PY + 30)) "$PW" $((PH - 32)) \
  236 236 236 0 255 255 255
check "the PC list has no grey rules" "$(count_colour selection_colours "$PX" $((PY + 30)) "$PW" $((PH - 32)) 146 149 149 3)" "0"

# The splitter's skin: each section framed by a thin line with rounded
# corners, the column divider's dashed grip (its rows 5 to 8 repeated), the
# band's dashed groove (its columns 5 to 9 repeated) and the status strips'
# dotted foot (columns 25 to 29 repeated). Places from the panes' layout:
# the upper-left pane lies 13 pixels right of the splitter's edge and 34
# below its top (under its 20-pixel header).
read -r P0X P0Y P0W P0H < <(pane_rect 0)
read -r P1X P1Y P1W P1H < <(pane_rect 1)
read -r P2X P2Y P2W P2H < <(pane_rect 2)
read -r SW SH < <(last 'splitter: width' | sed 's/.*width=\([0-9]*\) .*height=\([0-9]*\).*/\1 \2/')
SX=$((P0X - 13)); SY=$((P0Y - 34))
UL_BOTTOM=$((P0Y + P0H)); UL_RIGHT=$((P0X + P0W))
LL_BOTTOM=$((P2Y + P2H))
shot splitter_skin
LINE=(180 190 200 2)
check_colour "the upper section's top line" $((SW - 20)) splitter_skin $((SX + 10)) $((SY + 7)) $((SW - 20)) 1 "${LINE[@]}"
check_colour "the upper section's left side" $((UL_BOTTOM - SY - 10)) splitter_skin $((SX + 8)) $((SY + 9)) 1 $((UL_BOTTOM - SY - 10)) "${LINE[@]}"
check_colour "the upper section's right side" $((UL_BOTTOM - SY - 10)) splitter_skin $((SX + SW - 9)) $((SY + 9)) 1 $((UL_BOTTOM - SY - 10)) "${LINE[@]}"
check_colour "the upper section's bottom line" $((SW - 20)) splitter_skin $((SX + 10)) $((UL_BOTTOM + 6)) $((SW - 20)) 1 "${LINE[@]}"
check_colour "the lower section's top line" $((SW - 20)) splitter_skin $((SX + 10)) $((UL_BOTTOM + 37 + 7)) $((SW - 20)) 1 "${LINE[@]}"
check_colour "the lower section's bottom line" $((SW - 20)) splitter_skin $((SX + 10)) $((LL_BOTTOM + 6)) $((SW - 20)) 1 "${LINE[@]}"
check_share "the upper column divider's dashes" 70 80 splitter_skin $((UL_RIGHT + 6)) $((P0Y - 20)) 1 $((P0H + 20)) "${LINE[@]}"
check_share "the band's dashed groove" 55 65 splitter_skin $((SX + 5)) $((UL_BOTTOM + 14 + 11)) $((P1X - SX - 20)) 1 "${LINE[@]}"
check_share "the PC status strip's dotted foot" 15 25 splitter_skin $((P1X + 25)) $((P1Y + P1H + 24)) $((P1W - 30)) 1 "${LINE[@]}"
# The card list without rows (its game filter on a card without games)
# draws the same grid over its stripes; all files bring the rows back.
read -r P3X P3Y P3W P3H < <(pane_rect 3)
mark
xdotool mousemove $((SX + SW - 101 + 34)) $((P3Y - 27 + 5 + 8)) click 1
await "list 4: fill" "the card list's fill for its game filter"
check "the card list without rows" "$(fresh_lines '^list 4: fill' | tail -1 | sed 's/.* rows=\([0-9]*\).*/\1/')" "0"
shot empty_list_grid
check_colour "the empty card list's grid lines on its white lines" 40 empty_list_grid "$P3X" $((P3Y + 30)) "$P3W" \
  $((P3H - 32)) 236 236 236 0 255 255 255
check "the empty card list has no grey rules" \
  "$(count_colour empty_list_grid "$P3X" $((P3Y + 30)) "$P3W" $((P3H - 32)) 146 149 149 3)" "0"
mark
xdotool mousemove $((SX + SW - 309 + 34)) $((P3Y - 27 + 5 + 8)) click 1
await "list 4: fill" "the card list's fill for all files"

# The photo-editor button asks the caller's window (WM_REQUEST_PHOTO_EDITOR, 0x9005).
if [ -n "$PROBE_PID" ]; then
  read -r PEX PEY < <(button 70018)
  xdotool mousemove "$PEX" "$PEY" click 1
  check_until "photo editor: the caller got the request" "grep '^msg' '$WORK/caller.log'" "msg $((0x9005)) 0 0"
  kill "$PROBE_PID" 2>/dev/null; wait "$PROBE_PID" 2>/dev/null; PROBE_PID=""
fi

# Cut in the PC list, paste in the card list.
select_row 1 2 cut.txt
mark
xdotool key ctrl+x
await "list 2: cut look" "the cut to mark its row"
check "a cut row shows its icon half-blended" "$(last 'list 2: cut look')" "list 2: cut look on rows=1"
shot cut_marked
select_row 3 4 keep.txt
xdotool key ctrl+v
check_until "cut and paste moves the file" 'echo "$(cat "$CARD/cut.txt" 2>/dev/null)|$(test -e "$DESK/cut.txt" && echo left)"' "cut me|"

# F2 on a.txt, typing b: b.txt. F2 on c.txt and Escape: c.txt stays.
select_row 3 4 a.txt
mark
xdotool key F2
await "list 4: rename start a.txt" "F2 to start the rename"
shot rename_edit
xdotool type b; xdotool key Return
await "list 4: rename a.txt -> b.txt" "the rename to end"
check "F2 and b renames a.txt to b.txt" "$(ls "$CARD" | grep -c '^b.txt$')$(ls "$CARD" | grep -c '^a.txt$')" "10"
select_row 3 4 c.txt
mark
xdotool key F2
await "list 4: rename start c.txt" "F2 to start the rename"
xdotool type zz; xdotool key Escape
await "list 4: rename cancelled" "Escape to cancel the rename"
check "Escape keeps c.txt" "$(ls "$CARD" | grep -c '^c.txt$')$(ls "$CARD" | grep -c '^zz')" "10"

# The context menu's new folder, with its edit.
read -r PX PY PW PH < <(pane_rect 3)
mark
xdotool mousemove $((PX + PW / 2)) $((PY + PH - 20)) click 3
await "contextmenu: item 32849 at" "the context menu"
shot context_menu
read -r MX MY < <(point_of "contextmenu: item 32849 at" at)
mark
xdotool mousemove "$MX" "$MY" click 1
await "list 4: new folder" "the new folder command"
shot new_folder_edit
xdotool type photos; xdotool key Return
check_until "new folder named in its edit" 'test -d "$CARD/photos" && echo yes' "yes"

# Delete asks first; 예 deletes.
select_row 3 4 b.txt
mark
xdotool key Delete
await "messagebox: at" "the delete's question"
check "the delete asks" "$(fresh_count 'messagebox: kind 1')" "1"
read -r MBW MBH < <(last 'messagebox: kind 1' | awk '{print $5}' | tr x ' ')
read -r MBX MBY < <(point_of 'messagebox: at' at)
wait_until "the delete's question on show at $MBX,$MBY" 'window_placed "$MBX" "$MBY" >/dev/null'
shot delete_question
xdotool mousemove $((MBX + MBW / 2 - 45)) $((MBY + MBH - 34)) click 1
check_until "delete after 예" 'test -e "$CARD/b.txt" && echo still || echo gone' "gone"

# The preview of a picture folder: into DCIM, then 보기 > 미리보기.
select_row 3 4 DCIM
mark
xdotool key Return
await "list 4: fill $CARD/DCIM" "Enter on DCIM to open it"
await "list 4: status" "the card list's status for DCIM"
shot details_before
frame_place
open_help_menu
mark
xdotool key Left
await "menubar: open 2" "the view menu"
mark
xdotool key Down Return
await "list 4: preview done rows=3" "the preview fill to finish"
check_until "the notice closed after the fill" "echo \$(count 'list 4: notice closed')" "$(count 'list 4: notice open')"
shot preview
mark
xdotool mousemove "$BX" "$BAR_Y" click 1
await "menubar: open 3" "the help menu"
mark
xdotool key Left
await "menubar: open 2" "the view menu"
mark
xdotool key Down Down Return
await "list 4: view" "the view to change"
check "back to details" "$(last 'list 4: view')" "list 4: view 0"
# Both PC lists show their flat header again: the skin strip over the
# first column (right of its text) as it was before the switch.
await "list 4: status" "the card list's rows in details"
shot details_again
for pane in 1 3; do
  read -r PX PY PW PH < <(pane_rect $pane)
  check_until "pane $pane: the flat header after the view switch" \
    'shot details_again; pixels_of details_again $((PX + 70)) $((PY + 2)) 40 16' \
    "$(pixels_of details_before $((PX + 70)) $((PY + 2)) 40 16)"
done

# A handheld appears: armed, rescanned, offered beside the card; chosen, the
# lower pair swaps. It goes: the card pair comes back.
mark
add_handheld
await "chooser: open drives=1 handheld=1 auto=0" "the chooser for the handheld"
await "chooser: ok at" "the chooser's OK button"
read -r RX RY < <(point_of "chooser: row 1 at" at)
read -r OX OY < <(point_of "chooser: ok at" at)
# The chooser moves to its place once shown.
read -r CX CY < <(point_of "chooser: place" place)
check "the chooser's place on the screen" "$CX,$CY" "400,200"
wait_until "the chooser on show at its place $CX,$CY" 'window_placed "$CX" "$CY" >/dev/null'
shot chooser_card_and_handheld
# The chooser's message is large enough to read: the characters of its first
# line are 9 pixels tall or more (rows of its rectangle with ink in them).
# The chooser stands at its place as soon as it is mapped; it draws itself
# (its background and its message in one paint) when the program gets to
# it, later on a busy machine: the screen is shot again until it has.
ink_rows() {
  convert "$SHOTS/chooser_card_and_handheld.png" -crop "304x40+$((CX + 28))+$((CY + 48))" +repage \
    -colorspace Gray -resize '1x40!' txt:- | sed -n 's/.*gray(\([0-9.]*\)%*).*/\1/p' |
    awk '{ if (NR == 1) bg = $1; if ($1 < bg - 2) { run++; seen = 1 } else if (seen) { print run; exit } }'
}
INK_END=$((SECONDS + WAIT))
while INK_ROWS=$(ink_rows); [ "${INK_ROWS:-0}" -lt 9 ] && [ "$SECONDS" -lt "$INK_END" ]; do
  pause 0.2
  shot chooser_card_and_handheld
done
if [ "${INK_ROWS:-0}" -ge 9 ]; then echo "ok: the chooser's message is readable ($INK_ROWS rows)"
else fail "the chooser's message: its first line is ${INK_ROWS:-0} pixels tall"; fi
mark
xdotool mousemove "$RX" "$RY" click 1
await "chooser: mark" "a click to mark the handheld"
check "a click marks the handheld" "$(last 'chooser: mark')" "chooser: mark 1 ActiveSync"
mark
xdotool mousemove "$OX" "$OY" click 1
await "frame: lower pair handheld" "the handheld pair"
check "the handheld is the target" "$(last 'target: handheld')" "target: handheld Storage Card"
# The lower status line speaks for the handheld's list after the swap.
check "the lower status line after the swap" "$(last 'splitter: status 1' | cut -d'"' -f2 | cut -d' ' -f1-3)" "총 2개 파일"
# Every swap puts the dividers back to their starting places.
check "the dividers after the handheld's pair came" "$(dividers)" "column=256 band=height-256"
shot handheld_pair
mark
rm -rf "$VELOR_HANDHELDS/pda"
await "frame: lower pair card" "the card pair to come back"
check "the dividers after the card's pair came back" "$(dividers)" "column=256 band=height-256"
shot card_pair_back
# The card's row works again once the handheld is gone: the scan that chose
# the handheld left the card target's flag alone, so both copy buttons copy.
select_row 3 4 p0.png
read -r BX2 BY2 < <(button 80006)
xdotool mousemove "$BX2" "$BY2" click 1
check_until "after the pull: copy toward the PC" 'cmp -s "$CARD/DCIM/p0.png" "$DESK/p0.png" && echo same' "same"
select_row 1 2 a.txt
read -r BX1 BY1 < <(button 80007)
xdotool mousemove "$BX1" "$BY1" click 1
check_until "after the pull: copy toward the card" 'cat "$CARD/DCIM/a.txt" 2>/dev/null' "hello"
check "the card target carried on without a chooser" "$(fresh_count 'chooser: open')" "0"
stop

# The handheld chosen in the start-up's chooser: its pair shows with its
# status line.
add_handheld
: > "$LOG"
MARK=0
"$APP" "V_SUITE" 2>>"$LOG" 8<&- &
APP_PID=$!
await "chooser: open drives=1 handheld=1 auto=0" "the start-up's chooser for the card and the handheld"
await "chooser: ok at" "the chooser's OK button"
read -r RX RY < <(point_of "chooser: row 1 at" at)
read -r OX OY < <(point_of "chooser: ok at" at)
read -r CX CY < <(point_of "chooser: place" place)
wait_until "the start-up's chooser on show at $CX,$CY" 'window_placed "$CX" "$CY" >/dev/null'
mark
xdotool mousemove "$RX" "$RY" click 1
await "chooser: mark 1 ActiveSync" "a click to mark the handheld"
xdotool mousemove "$OX" "$OY" click 1
await "splitter: pane 3 at" "the panes' layout"
find_window
check_until "the handheld's status line at start-up" "last 'splitter: status 1' | cut -d'\"' -f2 | cut -d' ' -f1-3" "총 2개 파일"
shot handheld_at_start
# Pulled: the card pair comes back, and the card still in its reader is the
# target as at a start without the handheld: the chooser offers it alone and
# closes itself, and the row works (재탐색 reads it again, the file menu's
# "Memory 카드로 보내기" copies to it). A card that arrives then is offered
# beside it.
mark
rm -rf "$VELOR_HANDHELDS/pda"
await "frame: lower pair card" "the card pair after the pull"
frame_place
FX0=$X0; FY0=$Y0
await "chooser: open" "the chooser for the card after the pull"
check "after the pull: the chooser's offer" "$(last 'chooser: open' | cut -d' ' -f3-5)" "drives=1 handheld=0 auto=1"
await "target: card $CARD/" "the card to be the target after the pull"
check "the dividers after the card's pair came in place of the first pair" "$(dividers)" "column=256 band=height-256"
check_until "after the pull: the card tree shows the card" "last 'tree 3: root'" "tree 3: root VELOR SD ($CARD/)"
await "list 4: fill $CARD" "the card list's rows after the pull"
check_until "after the pull: the lower status line speaks for the card" \
  "last 'splitter: status 1' | cut -d'\"' -f2 | cut -d' ' -f1" "총"
shot card_pair_after_pull
mark
read -r RSX RSY < <(button 70015)
xdotool mousemove "$RSX" "$RSY" click 1
await "list 4: fill $CARD" "재탐색 to read the card again"
select_row 1 2 a.txt
mark
xdotool mousemove $((X0 + 20)) "$BAR_Y" click 1
await "menubar: open 0" "the file menu"
xdotool key Down Return
check_until "after the pull: Memory 카드로 보내기 copies to the card" 'cat "$CARD/a.txt" 2>/dev/null' "hello"
mkdir -p "$WORK/card2"
printf '[volume]\nroot=%s/\nkind=removable\nlabel=SECOND\ntotal=1G\nfree=1G\n' "$WORK/card2" >> "$VELOR_VOLUMES"
await "chooser: open" "the chooser for the card that arrived"
check "a card arriving after the pull: the offer" "$(last 'chooser: open' | cut -d' ' -f3-4)" "drives=2 handheld=0"
await "chooser: ok at" "the arrival chooser's OK button"
shot chooser_after_pull
read -r OX OY < <(point_of "chooser: ok at" at)
read -r CX CY < <(point_of "chooser: place" place)
wait_until "the arrival chooser on show at $CX,$CY" 'window_placed "$CX" "$CY" >/dev/null'
mark
xdotool mousemove "$OX" "$OY" click 1
await "chooser: closed" "the arrival chooser to close"
stop
}

# A handheld whose connection never comes up: the probe's connect waits off
# the window's thread for at most 3 s, its wait shown over the frame, which
# answers its menu bar meanwhile; a pull ends the wait, and the scan's
# chooser then offers the card alone; the close button ends the program while
# a connect waits.
link_part() {
add_silent_handheld() {
  add_handheld
  printf 'connect = never\n' >> "$VELOR_HANDHELDS/pda/handheld.ini"
}
rm -f "$INI"
# The hand-off argument's bytes are taken as they come: bytes that are no
# UTF-8 after the token still start the program.
start $'V_SUITE|\xff\xfe\x80'
frame_place
waited() { last "device: connect failed" | sed 's/.* after \([0-9]*\) ms/\1/'; }
# A handheld whose connect answers only when the test says (or it goes): the
# wait lasts as long as the test needs, however slowly a crowded machine
# answers the click. The pointer waits over the menu bar's first button.
add_held_handheld() {
  add_handheld
  printf 'connect = held\n' >> "$VELOR_HANDHELDS/pda/handheld.ini"
}
xdotool mousemove $((X0 + 20)) "$BAR_Y"
mark
add_held_handheld
await "device: connect wait at" "the connect's wait"
xdotool click 1
# A window that waited on the connect would answer the click only once the
# connect had ended, which it cannot do before the handheld is pulled.
await "menubar: open 0" "the file menu while the connect waits"
check "the menu opened while the connect waited" "$(fresh_count 'device: connect (up|failed)')" "0"
xdotool key Escape
await "menubar: closed" "the file menu to close while the connect waits"
mark
rm -rf "$VELOR_HANDHELDS/pda"
await "device: connect failed" "the pull to end the connect's wait"
await "chooser: open" "the scan's chooser after the pull"
check "after the pull: the chooser's offer" "$(last 'chooser: open' | cut -d' ' -f3-5)" "drives=1 handheld=0 auto=1"
await "chooser: closed" "the chooser to close itself"
await "frame: lower pair card" "the card pair after the failed connect"
# The pull is taken as a removal once the scan is over (the handheld's poll
# waits while the chooser is open): only then can a handheld come again.
await "device: removed handheld" "the pulled handheld's removal"
# Left alone, the wait shows over the frame and ends at its bound; the
# handheld that never answered is not offered.
mark
add_silent_handheld
await "device: connect wait at" "the connect's wait"
SEEN_MS=$((${EPOCHREALTIME/./} / 1000))
SHOWN_AFTER=$(last "device: connect wait at" | sed 's/.* after \([0-9]*\) ms/\1/')
read -r WX WY < <(point_of "device: connect wait at" at)
# The box lives until the bound, three seconds into the connect: a script
# whose first look comes later than a second before it (a crowded machine)
# cannot tell, and says so; any earlier look must find it.
BOX_SEEN="" FIRST_LOOK_MS=""
look_for_wait_box() {
  window_placed "$WX" "$WY" >/dev/null && BOX_SEEN=1
  [ -n "$FIRST_LOOK_MS" ] || FIRST_LOOK_MS=$((${EPOCHREALTIME/./} / 1000))
  [ -n "$BOX_SEEN" ] || fresh_has "device: connect failed"
}
wait_until "the connect's wait on show at $WX,$WY" look_for_wait_box
LOOKED_AFTER=$((${SHOWN_AFTER:-0} + FIRST_LOOK_MS - SEEN_MS))
if [ -n "$BOX_SEEN" ]; then
  shot connect_wait
  echo "ok: the connect's wait on show at $WX,$WY"
elif [ "$LOOKED_AFTER" -ge 2000 ]; then
  echo "note: the first look for the connect's box came $LOOKED_AFTER ms into the wait, too near its bound to tell [${SECONDS} s]"
else
  fail "the connect's box was not on show at $WX,$WY although the first look came $LOOKED_AFTER ms into the wait"
fi
await "device: connect failed" "the connect's bound"
WAITED=$(waited)
if [ "${WAITED:-0}" -ge 3000 ] && [ "${WAITED:-0}" -lt 10000 ]; then echo "ok: the wait ended at its bound after $WAITED ms"
else fail "the wait ended after ${WAITED:-?} ms, not at its 3000 ms bound"; fi
await "chooser: open" "the scan's chooser after the bound"
check "after the bound: the chooser's offer" "$(last 'chooser: open' | cut -d' ' -f3-5)" "drives=1 handheld=0 auto=1"
await "chooser: closed" "the chooser to close itself"
rm -rf "$VELOR_HANDHELDS/pda"
await "device: removed handheld" "the handheld's removal"
# The close button while a connect waits.
mark
add_silent_handheld
await "device: connect wait at" "the second connect's wait"
SEEN_MS=$((${EPOCHREALTIME/./} / 1000))
SHOWN_AFTER=$(last "device: connect wait at" | sed 's/.* after \([0-9]*\) ms/\1/')
xdotool mousemove $((X0 + 926 - 112 + 75 + 11)) $((Y0 + 5 + 11)) click 1
# How far into the wait the click went out: a crowded machine may send it so
# near the 3 s bound that the bound ends the wait first, which tells nothing
# of the close button; an earlier click must end the wait before its bound.
CLICKED_AFTER=$((${SHOWN_AFTER:-0} + ${EPOCHREALTIME/./} / 1000 - SEEN_MS))
await_exit "the close button while the connect waits"
WAITED=$(waited)
if [ "${WAITED:-3000}" -lt 3000 ]; then echo "ok: the close button ended the wait after $WAITED ms"
elif [ "$CLICKED_AFTER" -ge 1500 ]; then
  echo "note: the close button's click went out $CLICKED_AFTER ms into the wait, too near its bound to tell [${SECONDS} s]"
else fail "the wait ran to its bound ($WAITED ms) after the close button, clicked $CLICKED_AFTER ms into it"; fi
check "no chooser after the close button" "$(fresh_count 'chooser: open')" "0"
rm -rf "$VELOR_HANDHELDS/pda"
}

case "$PART" in
  frame) frame_part ;;
  panes) panes_part ;;
  link) link_part ;;
  all) frame_part; panes_part; link_part ;;
  *) echo "usage: $0 PROGRAM [PROBE] [frame|panes|link|all]" >&2; exit 2 ;;
esac
[ "$FAILS" -eq 0 ] || { echo "$FAILS checks failed; log:"; cat "$LOG"; exit 1; }
echo "all checks passed"
