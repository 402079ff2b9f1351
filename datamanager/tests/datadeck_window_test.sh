#!/bin/bash
# Datadeck's windows under X, driven with the real pointer and keyboard
# through xdotool: start-up and the second start, the frame's place and
# limits, the menu bar's popups, the splitter's column drag, the message box;
# then the panes on a fake card (a VELOR_VOLUMES manifest) and a stand-in
# handheld: the target chooser, the copy buttons, cut and paste, renames,
# a new folder, a delete, the preview, and the lower pair's swap.
# The program runs from a copy in a temporary program folder, so that its
# StartdeckConfig.ini is the test's own. Screenshots go to $SHOTS.
set -u
PROGRAM="$1"
PROBE="${2:-}"  # a stand-in for the caller's window (an endpoint that records its messages)
SHOTS="${VELOR_SCREENSHOT_DIR:-$(dirname "$PROGRAM")/../screenshots}/datadeck"
if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null || ! command -v import >/dev/null; then
  echo "SKIP: needs an X display, xdotool and import"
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
FAILS=0
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
check() { # what, got, want
  if [ "$2" == "$3" ]; then echo "ok: $1 ($2)"; else fail "$1: got '$2', want '$3'"; fi
}
shot() { import -window root "$SHOTS/$1.png"; }
wait_for() { # pattern in the log, seconds
  for _ in $(seq 1 $(( ${2:-5} * 10 ))); do grep -q -- "$1" "$LOG" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
count() { grep -c -- "$1" "$LOG"; }
last() { grep -- "$1" "$LOG" | tail -1; }
start() {
  : > "$LOG"
  "$APP" "$@" 2>>"$LOG" &
  APP_PID=$!
  # The target chooser of the start-up closes itself for the one card.
  wait_for "chooser: closed" 10 || fail "start-up: the chooser did not close"
  for _ in $(seq 1 100); do
    WIN=$(xdotool search --name "^Velor Data Manager$" 2>/dev/null | head -1)
    [ -n "$WIN" ] && break
    sleep 0.1
  done
  sleep 1
}
stop() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null && wait "$APP_PID" 2>/dev/null
  APP_PID=""
}
# Opens the menu bar's "도움말 " popup (its button found by trying x); sets BX and BAR_Y.
open_help_menu() {
  BAR_Y=$((Y0 + 37 + 14))
  for BX in $(seq $((X0 + 100)) 4 $((X0 + 160))); do
    xdotool mousemove "$BX" "$BAR_Y" click 1; sleep 0.3
    if [ "$(last 'menubar: open' | awk '{print $3}')" == "3" ]; then break; fi
    xdotool key Escape; sleep 0.2
  done
}
geometry() { # x y w h of the main window
  eval "$(xdotool getwindowgeometry --shell "$WIN")"
  echo "$X $Y $WIDTH $HEIGHT"
}

# Without the suite token the program ends at once, without a window.
timeout 10 "$APP" "activate|5" 2>/dev/null
check "no token: exit" "$?" "255"
check "no token: no window" "$(xdotool search --name '^Velor Data Manager$' 2>/dev/null | wc -l)" "0"

# No saved place: centred at 926 x 650.
start "V_SUITE"
read -r X0 Y0 W0 H0 < <(geometry)
check "first start size" "$W0 x $H0" "926 x 650"
check "first start centred" "$X0,$Y0" "$(( (1280 - 926) / 2 )),$(( (1024 - 650) / 2 ))"
shot frame

# A second start brings the first window forward and ends.
timeout 10 "$APP" "V_SUITE|7" 2>/dev/null
check "second start: exit" "$?" "255"
wait_for "frame: activate" 3 || fail "second start: the first window was not activated"
check "second start: one window" "$(xdotool search --name '^Velor Data Manager$' | wc -l)" "1"

# The caption buttons' tooltip: resting on the close button shows "닫기"
# centred under it.
xdotool mousemove $((X0 + 926 - 112 + 75 + 3 + 11)) $((Y0 + 8 + 11)); sleep 1.2
check "tooltip over the close button" "$(last 'tooltip:' | awk '{print $2}')" "닫기"
read -r TX TW < <(last 'tooltip: 닫기' | sed 's/.* at \([0-9-]*\),[0-9-]* size \([0-9]*\)x.*/\1 \2/')
check "tooltip centred under the button" "$((TX + TW / 2))" "$((X0 + 926 - 112 + 75 + 3 + 11))"
shot tooltip_close
xdotool mousemove $((X0 + 400)) $((Y0 + 300)); sleep 0.3

# Menu bar (client x 5 + buttons): open "도움말 ", right arrow wraps to "  파일  ", Escape closes.
open_help_menu
check "help popup open" "$(last 'menubar: open' | awk '{print $3}')" "3"
shot menu_help
xdotool key Right; sleep 0.4
check "right arrow on help wraps to file" "$(last 'menubar: open' | awk '{print $3}')" "0"
shot menu_file
xdotool key Left; sleep 0.4
check "left arrow on file wraps to help" "$(last 'menubar: open' | awk '{print $3}')" "3"
xdotool key Left; sleep 0.4
xdotool key Left; sleep 0.4
shot menu_view
xdotool key Left; sleep 0.4
shot menu_edit
xdotool key Escape; sleep 0.4
check "escape closes the popup" "$(last 'menubar:' | cut -d' ' -f2)" "closed"
shot menu_closed

# Splitter (at (8, 64): client (5, 61) inside the 3-pixel border): the column divider where the last layout put it
# (the starting column 256 lies left of the 300-pixel limit, so the first
# resize moves it there).
SX=$((X0 + 8)); SY=$((Y0 + 64))
column() { last 'splitter: width' | sed 's/.*column=\([0-9]*\).*/\1/'; }
COL=$(column)
check "column after the first resize" "$COL" "300"
check "the PC tree's place (after Vista)" "$(last 'splitter: pane 0 at' | sed 's/.* at \([0-9-]*\),\([0-9-]*\) .*/\1,\2/')" "21,98"
xdotool mousemove $((SX + 40)) $((SY + 100)) click 1; sleep 0.3   # focus into the PC tree
wait_for "frame: pane 1" 2 || fail "the PC tree did not report its index"
xdotool mousemove $((SX + COL)) $((SY + 100)) mousedown 1; sleep 0.2
xdotool mousemove $((SX + 700)) $((SY + 100)); sleep 0.3
shot splitter_dragging
xdotool mouseup 1; sleep 0.4
check "column drag stops at width - 500" "$(last 'splitter: width' | cut -d' ' -f2-3)" "width=915 column=415"
# Escape mid-drag: no new layout, the focus back to the pane that had it.
xdotool mousemove $((SX + 110)) $((SY + 100)) click 1; sleep 0.3
PANES_BEFORE=$(count "frame: pane 1")
LAYOUTS=$(count "splitter: width")
xdotool mousemove $((SX + 415)) $((SY + 100)) mousedown 1; sleep 0.2
xdotool mousemove $((SX + 330)) $((SY + 100)); sleep 0.2
xdotool key Escape; sleep 0.2
xdotool mouseup 1; sleep 0.4
wait_for "splitter: drag cancelled" 2 || fail "escape did not end the drag"
check "escape mid-drag: no layout" "$(count 'splitter: width')" "$LAYOUTS"
check "escape mid-drag: focus back to the PC tree" "$(count 'frame: pane 1')" "$((PANES_BEFORE + 1))"

# Dragging the bottom-right corner inward stops at 926 x 650; outward grows.
xdotool mousemove $((X0 + 923)) $((Y0 + 647)) mousedown 1; sleep 0.2
xdotool mousemove $((X0 + 1000)) $((Y0 + 700)); sleep 0.3
xdotool mousemove $((X0 + 600)) $((Y0 + 400)); sleep 0.3
xdotool mouseup 1; sleep 0.4
read -r _ _ W1 H1 < <(geometry)
check "corner drag inward stops at the minimum" "$W1 x $H1" "926 x 650"
xdotool mousemove $((X0 + 923)) $((Y0 + 647)) mousedown 1; sleep 0.2
xdotool mousemove $((X0 + 1000)) $((Y0 + 700)); sleep 0.3
xdotool mouseup 1; sleep 0.4
read -r _ _ W2 H2 < <(geometry)
check "corner drag outward" "$W2 x $H2" "1003 x 703"
# The first resize after the drag: the column at 6 + the stored width (13 left).
check "resize after a drag" "$(last 'splitter: width' | cut -d' ' -f3)" "column=402"
shot frame_resized
# The right edge (the 3-pixel border) dragged inward stops at the minimum
# width; the bottom edge dragged down grows the height only.
read -r X0 Y0 W0 H0 < <(geometry)
xdotool mousemove $((X0 + W0 - 2)) $((Y0 + 300)) mousedown 1; sleep 0.2
xdotool mousemove $((X0 + W0 - 300)) $((Y0 + 310)); sleep 0.3
xdotool mouseup 1; sleep 0.4
check "right edge inward stops at the minimum" "$(geometry)" "$X0 $Y0 926 $H0"
xdotool mousemove $((X0 + 400)) $((Y0 + H0 - 2)) mousedown 1; sleep 0.2
xdotool mousemove $((X0 + 380)) $((Y0 + H0 - 200)); sleep 0.3
xdotool mouseup 1; sleep 0.4
check "bottom edge upward stops at the minimum" "$(geometry)" "$X0 $Y0 926 650"

# The maximise button: the work area (the whole test screen), its restore
# look; pressed again, the normal place and size come back.
read -r X0 Y0 W0 H0 < <(geometry)
xdotool mousemove $((X0 + W0 - 112 + 50 + 3 + 11)) $((Y0 + 8 + 11)) click 1; sleep 0.8
check "maximise fills the work area" "$(geometry)" "0 0 1280 1024"
check "maximised trace" "$(last 'frame: maximized' | cut -d' ' -f2-)" "maximized at 0,0 size 1280x1024"
shot frame_maximized
xdotool mousemove $((1280 - 112 + 50 + 3 + 11)) $((8 + 11)) click 1; sleep 0.8
check "restore brings the normal place back" "$(geometry)" "$X0 $Y0 $W0 $H0"

# The version box: Enter, Escape and Alt+F4 leave it open; its OK button closes it.
xdotool mousemove "$BX" "$BAR_Y" click 1; sleep 0.3
xdotool key Down Down Return; sleep 0.8
wait_for "messagebox: kind 0" 2 || fail "the version box did not open"
check "version box size (three lines)" "$(last 'messagebox: kind' | awk '{print $5}')" "$(last 'messagebox: kind' | awk '{print $5}' | cut -dx -f1)x153"
shot version_box
xdotool key Return; sleep 0.2; xdotool key Escape; sleep 0.2; xdotool key alt+F4; sleep 0.4
check "keys leave the box open" "$(count 'messagebox: closed')" "0"
shot version_box_after_keys
# The OK button: centred, 48 above the bottom; the box is centred on the frame.
read -r BW BH < <(last 'messagebox: kind' | awk '{print $5}' | tr x ' ')
read -r FX FY FW FH < <(geometry)
xdotool mousemove $((FX + (FW - BW) / 2 + BW / 2)) $((FY + (FH - BH) / 2 + BH - 48 + 13)) click 1; sleep 0.5
check "OK closes the box with result 0" "$(last 'messagebox: closed')" "messagebox: closed result 0"

# Menu "종료" ends the program without saving the place.
xdotool mousemove $((X0 + 20)) "$BAR_Y" click 1; sleep 0.3
xdotool key Down Down Down Return; sleep 1
wait "$APP_PID" 2>/dev/null; APP_PID=""
check "exit by the menu: nothing saved" "$(test -f "$INI" && grep -c DATAMANAGER "$INI" || echo 0)" "0"

# The close button saves the place; the next start opens there.
start "V_SUITE|0"
read -r X0 Y0 W0 H0 < <(geometry)
xdotool mousemove $((X0 + 926 - 112 + 75 + 11)) $((Y0 + 5 + 11)) click 1; sleep 1
wait "$APP_PID" 2>/dev/null; APP_PID=""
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
check "saved place" "$(geometry)" "100 80 926 900"
shot frame_saved_place
stop


# ---- The panes. A fresh start shows the chooser for the one card, which
# closes itself after 2 s with the card as target.
printf 'hello' > "$DESK/a.txt"; printf 'cut me' > "$DESK/cut.txt"
printf 'from the card' > "$CARD/c.txt"; printf 'q' > "$CARD/keep.txt"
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
  for _ in $(seq 1 50); do grep -q listening "$WORK/caller.log" 2>/dev/null && break; sleep 0.1; done
fi
: > "$LOG"
"$APP" "V_SUITE|4242" 2>>"$LOG" &
APP_PID=$!
wait_for "chooser: open" 10 || fail "no chooser at start-up"
sleep 0.7
shot chooser_one_card
check "one card: the chooser's offer" "$(last 'chooser: open' | cut -d' ' -f3-5)" "drives=1 handheld=0 auto=1"
wait_for "chooser: closed" 5 || fail "the chooser did not close itself"
check "one card: the chooser chose it" "$(last 'chooser: closed')" "chooser: closed ok $CARD/"
wait_for "splitter: pane 3 at" 5
sleep 1
WIN=$(xdotool search --name "^Velor Data Manager$" | head -1)
check "the card tree shows the card" "$(last 'tree 3: root')" "tree 3: root VELOR SD ($CARD/)"
shot panes

# Places the trace gives in the frame; the frame's origin added.
read -r FX0 FY0 _ _ < <(geometry)
pane_rect() {
  last "splitter: pane $1 at" | sed 's/.* at \([0-9-]*\),\([0-9-]*\) size \([0-9]*\),\([0-9]*\)/\1 \2 \3 \4/' |
    { read -r x y w h; echo "$((FX0 + x)) $((FY0 + y)) $w $h"; }
}
# Clicks down a pane's rows until the list reports the wanted row selected.
select_row() { # pane (1 PC list, 3 card list), list index (2 or 4), name
  read -r PX PY PW PH < <(pane_rect "$1")
  for y in $(seq $((PY + 30)) 6 $((PY + PH - 10))); do
    xdotool mousemove $((PX + 40)) "$y" click 1; sleep 0.15
    [ "$(last "list $2: selected")" == "list $2: selected $3" ] && return 0
  done
  fail "row $3 not found in list $2"; return 1
}
button() {
  last "splitter: button $1 at" | sed 's/.* at \([0-9]*\),\([0-9]*\)/\1 \2/' | { read -r x y; echo "$((FX0 + x)) $((FY0 + y))"; }
}

# The copy buttons both ways (a copy in one row, a paste in the other).
select_row 1 2 a.txt
read -r BX1 BY1 < <(button 80007)
xdotool mousemove "$BX1" "$BY1" click 1; sleep 1
check "copy toward the card" "$(cat "$CARD/a.txt" 2>/dev/null)" "hello"
select_row 3 4 c.txt
read -r BX2 BY2 < <(button 80006)
xdotool mousemove "$BX2" "$BY2" click 1; sleep 1
check "copy toward the PC" "$(cat "$DESK/c.txt" 2>/dev/null)" "from the card"

# The photo-editor button asks the caller's window (WM_REQUEST_PHOTO_EDITOR, 0x9005).
if [ -n "$PROBE_PID" ]; then
  read -r PEX PEY < <(button 70018)
  xdotool mousemove "$PEX" "$PEY" click 1; sleep 0.8
  check "photo editor: the caller got the request" "$(grep '^msg' "$WORK/caller.log")" "msg $((0x9005)) 0 0"
  kill "$PROBE_PID" 2>/dev/null; wait "$PROBE_PID" 2>/dev/null; PROBE_PID=""
fi

# Cut in the PC list, paste in the card list.
select_row 1 2 cut.txt
xdotool key ctrl+x; sleep 0.3
check "a cut row shows its icon half-blended" "$(last 'list 2: cut look')" "list 2: cut look on rows=1"
shot cut_marked
select_row 3 4 keep.txt
xdotool key ctrl+v; sleep 1
check "cut and paste moves the file" "$(cat "$CARD/cut.txt" 2>/dev/null)|$(test -e "$DESK/cut.txt" && echo left)" "cut me|"

# F2 on a.txt, typing b: b.txt. F2 on c.txt and Escape: c.txt stays.
select_row 3 4 a.txt
xdotool key F2; sleep 0.5
shot rename_edit
xdotool type b; xdotool key Return; sleep 1
check "F2 and b renames a.txt to b.txt" "$(ls "$CARD" | grep -c '^b.txt$')$(ls "$CARD" | grep -c '^a.txt$')" "10"
select_row 3 4 c.txt
xdotool key F2; sleep 0.5; xdotool type zz; xdotool key Escape; sleep 0.8
check "Escape keeps c.txt" "$(ls "$CARD" | grep -c '^c.txt$')$(ls "$CARD" | grep -c '^zz')" "10"
wait_for "list 4: rename cancelled" 2 || fail "the cancelled rename was not reported"

# The context menu's new folder, with its edit.
read -r PX PY PW PH < <(pane_rect 3)
xdotool mousemove $((PX + PW / 2)) $((PY + PH - 20)) click 3; sleep 0.6
wait_for "contextmenu: open" 2 || fail "no context menu"
shot context_menu
read -r MX MY < <(last "contextmenu: item 32849 at" | sed 's/.* at \([0-9]*\),\([0-9]*\).*/\1 \2/')
xdotool mousemove "$MX" "$MY" click 1; sleep 0.8
wait_for "list 4: new folder" 2 || fail "the new folder command did not run"
shot new_folder_edit
xdotool type photos; xdotool key Return; sleep 1
check "new folder named in its edit" "$(test -d "$CARD/photos" && echo yes)" "yes"

# Delete asks first; 예 deletes.
select_row 3 4 b.txt
xdotool key Delete; sleep 0.8
wait_for "messagebox: kind 1" 2 || fail "the delete did not ask"
shot delete_question
read -r MBW MBH < <(last 'messagebox: kind 1' | awk '{print $5}' | tr x ' ')
read -r MBX MBY < <(last 'messagebox: at' | sed 's/.* at \([0-9-]*\),\([0-9-]*\)/\1 \2/')
xdotool mousemove $((MBX + MBW / 2 - 45)) $((MBY + MBH - 34)) click 1; sleep 1
check "delete after 예" "$(test -e "$CARD/b.txt" && echo still || echo gone)" "gone"

# The preview of a picture folder: into DCIM, then 보기 > 미리보기.
select_row 3 4 DCIM
read -r PX PY PW PH < <(pane_rect 3)
xdotool key Return; sleep 1
wait_for "list 4: fill $CARD/DCIM" 3 || fail "Enter on DCIM did not open it"
read -r X0 Y0 _ _ < <(geometry)
open_help_menu
xdotool key Left; sleep 0.3; xdotool key Down Return; sleep 2
wait_for "list 4: preview done rows=3" 5 || fail "the preview fill did not finish"
check "the notice closed after the fill" "$(count 'list 4: notice closed')" "$(count 'list 4: notice open')"
shot preview
xdotool mousemove "$BX" "$BAR_Y" click 1; sleep 0.3
xdotool key Left; sleep 0.3; xdotool key Down Down Return; sleep 1
check "back to details" "$(last 'list 4: view')" "list 4: view 0"

# A handheld appears: armed, rescanned, offered beside the card; chosen, the
# lower pair swaps. It goes: the card pair comes back.
mkdir -p "$VELOR_HANDHELDS/pda/Windows" "$VELOR_HANDHELDS/pda/Storage Card"
printf 'one' > "$VELOR_HANDHELDS/pda/Storage Card/a.txt"
printf 'two' > "$VELOR_HANDHELDS/pda/Storage Card/b.txt"
printf 'oem = Velor NX\nplatform = PocketPC\nstore = 67108864 | 33554432\ncard = Storage Card | 2147483648 | 1073741824\n' \
  > "$VELOR_HANDHELDS/pda/handheld.ini"
wait_for "chooser: open drives=1 handheld=1 auto=0" 10 || fail "no chooser for the handheld"
sleep 0.7
shot chooser_card_and_handheld
# The chooser's message is large enough to read: the characters of its first
# line are 9 pixels tall or more (rows of its rectangle with ink in them).
read -r CPX CPY < <(last "chooser: place" | sed 's/.* place \([0-9-]*\),\([0-9-]*\)/\1 \2/')
INK_ROWS=$(convert "$SHOTS/chooser_card_and_handheld.png" -crop "304x40+$((CPX + 28))+$((CPY + 48))" +repage \
  -colorspace Gray -resize '1x40!' txt:- | sed -n 's/.*gray(\([0-9.]*\)%*).*/\1/p' |
  awk '{ if (NR == 1) bg = $1; if ($1 < bg - 2) { run++; seen = 1 } else if (seen) { print run; exit } }')
if [ "${INK_ROWS:-0}" -ge 9 ]; then echo "ok: the chooser's message is readable ($INK_ROWS rows)"
else fail "the chooser's message: its first line is ${INK_ROWS:-0} pixels tall"; fi
read -r RX RY < <(last "chooser: row 1 at" | sed 's/.* at \([0-9]*\),\([0-9]*\)/\1 \2/')
xdotool mousemove "$RX" "$RY" click 1; sleep 0.3
check "a click marks the handheld" "$(last 'chooser: mark')" "chooser: mark 1 ActiveSync"
read -r OX OY < <(last "chooser: ok at" | sed 's/.* at \([0-9]*\),\([0-9]*\)/\1 \2/')
xdotool mousemove "$OX" "$OY" click 1; sleep 1
wait_for "frame: lower pair handheld" 5 || fail "the handheld pair was not shown"
check "the handheld is the target" "$(last 'target: handheld')" "target: handheld Storage Card"
# The lower status line speaks for the handheld's list after the swap.
check "the lower status line after the swap" "$(last 'splitter: status 1' | cut -d'"' -f2 | cut -d' ' -f1-3)" "총 2개 파일"
shot handheld_pair
rm -rf "$VELOR_HANDHELDS/pda"
wait_for "frame: lower pair card" 5 || fail "the card pair did not come back"
shot card_pair_back
stop

# Before Vista (here: XP, 5.1) the frame takes its older layout: the
# splitter 65 from the top, 10 narrower and 99 lower than the client area.
rm -f "$INI"
VELOR_WINDOWS_VERSION=5.1 start "V_SUITE"
check "XP: the older layout" "$(last 'frame: xp')" "frame: xp"
check "XP: splitter width" "$(last 'splitter: width' | cut -d' ' -f2)" "width=910"
check "XP: the PC tree 4 pixels lower than after Vista" "$(last 'splitter: pane 0 at' | sed 's/.* at \([0-9-]*\),\([0-9-]*\) .*/\1,\2/')" "21,102"
shot frame_xp
stop

[ "$FAILS" -eq 0 ] || { echo "$FAILS checks failed; log:"; cat "$LOG"; exit 1; }
echo "all checks passed"
