#!/usr/bin/env bash
# The command-line form of the window test tool (testtools/wintool) against
# another process, wintool_peer.exe: boxes, the program's own boxes, WM_COPYDATA
# both ways, popup menus by keys, screenshots and pixels, time-outs.
# Needs ZV_BINARY_DIR (the x64 build tree; ctest sets it).
#
# Every wait's time-out is a hang guard: the waits end when their window
# comes, and on a loaded machine each Wine process takes seconds to start.
# A peer that outlives its guard (a box nobody answered) is ended with it,
# so a failed step fails its checks instead of stopping the script.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${ZV_BINARY_DIR:?ZV_BINARY_DIR is not set}
state=${ZV_WINE_STATE:-$build/wine}
export ZV_BINARY_DIR=$build ZV_WINE_STATE=$state
peer="$build/testtools/wintool_peer.exe"
guard=120000        # ms: every wait of the tool
life=240000         # ms: a peer window's own time (the test closes it before)
# run [--box] MODE ARGS...: the peer, ended a minute after its own time (a
# box has none: a minute after the tool's wait for it).
run() {
  local s=$((life / 1000 + 60))
  [ "$1" = --box ] && { s=$((guard / 1000 + 60)); shift; }
  timeout -k 10 $s "$here/../tools/wine-run" --state "$state" "$peer" "$@"
}
wt() { "$here/wintool" "$@"; }
step() { echo "$(date +%T) $*"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
transcript="$work/transcript.txt"
tag=$$
passed=0 failed=0
check() { # check NAME COMMAND...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
has() { grep -qF -- "$2" <<<"$1" || { echo "  missing: $2"; echo "$1" | sed 's/^/  | /'; return 1; }; }

# A box of another process: wait for it, read it, press a button (one wintool run).
step "a box of another process"
run --box box "wt cli $tag" "Hello from the peer" 0x123 & p=$!   # MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2
out=$(wt --transcript "$transcript" wait-box --title "wt cli $tag" --exe wintool_peer.exe --timeout $guard -- text -- press --button No)
wait $p; rc=$?
check "box found and read" has "$out" "message Hello from the peer"
check "box title" has "$out" "title wt cli $tag"
check "box buttons" has "$out" "button 6 "
check "box default button" has "$out" "button 7 &No [default]"
check "box answered No" test "$rc" -eq 7
check "transcript" has "$(cat "$transcript")" "press '&No' (id 7)"

# The program's stop box in another process.
step "the program's stop box"
run --box msg-box "Unable to load VxD" & p=$!
out=$(wt wait-box --title "Zorv/Win v5.24   DSL/ISDN" --exe wintool_peer.exe --timeout $guard -- text -- press --button OK)
wait $p; rc=$?
check "stop box text" has "$out" "message Unable to load VxD"
check "stop box OK only" test "$(grep -c '^button ' <<<"$out")" -eq 1
check "stop box answered" test "$rc" -eq 1

# The self-closing box answers with its default button by itself. Its count
# is what the peer reads back from the box's text after setting it: a look
# from outside could come after the box has gone on a loaded machine.
step "the self-closing box"
start=$(date +%s%N)
run --box timed "wt timed $tag" "Closing" 0x104 1500 >"$work/timed.txt"; rc=$?    # MB_YESNO | MB_DEFBUTTON2
ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "timed box counts" has "$(cat "$work/timed.txt")" "shown Closing (1 second)"
check "timed box answered No" test "$rc" -eq 7
# Nobody pressed a button: the box ended by itself (the bound only tells a box
# that never closes from one that closed; how soon is make bench's business).
check "timed box closed by itself ($ms ms)" test "$ms" -lt 60000

# WM_COPYDATA to a window and its answer back.
step "WM_COPYDATA to a window"
run echo wt_echo_cls "wt echo $tag" $life & p=$!
out=$(wt send-copydata --class wt_echo_cls --title "wt echo $tag" --data 41 --text hello --replies 1 --timeout $guard)
check "copydata answer" has "$out" "result 7"
check "copydata reply" has "$out" "copydata 42 6 68656c6c6f00"
check "copydata reply text" has "$out" "copydata-text hello"
wt send --class wt_echo_cls --title "wt echo $tag" --msg 0x10 --timeout $guard >/dev/null   # WM_CLOSE
wait $p; rc=$?
check "echo window closed" test "$rc" -eq 0

# WM_COPYDATA from a program to a window of the tool.
step "WM_COPYDATA from a program"
wt recv-copydata --class wt_rx_cls --title "wt rx $tag" --count 1 --answer 9 --timeout $guard >"$work/rx.txt" & w=$!
run send wt_rx_cls "wt rx $tag" 2069 "status text"; rc=$?
wait $w; wrc=$?
out=$(cat "$work/rx.txt")
check "received copydata" test "$wrc" -eq 0
check "receiver answered" test "$rc" -eq 9
check "received record" has "$out" "copydata 2069 12 "
check "received text" has "$out" "copydata-text status text"

# A popup menu of another process, driven by keys.
# The menu window shows before the menu loop reads its keys: they are sent
# once its owner says the loop waits for input.
step "a popup menu by keys"
run menu $life & p=$!
wt wait --title "wintool peer menu ready" --exe wintool_peer.exe --timeout $guard >/dev/null
wt wait --class "#32768" --exe wintool_peer.exe --visible --timeout $guard -- key --vk DOWN -- key --vk DOWN \
   -- key --vk RETURN >/dev/null
wait $p; rc=$?
check "menu item chosen by keys" test "$rc" -eq 2

# Pixels: a green window, seen by the tool and by a screenshot of the screen.
# It stays until it is closed below (its own time only ends a test that died),
# and the checks start once the screen shows it painted.
step "pixels"
run paint 300 200 60 40 00FF00 $life & p=$!
wt wait --title "wintool peer paint" --exe wintool_peer.exe --visible --timeout $guard >/dev/null
end=$((SECONDS + guard / 1000))
while [ $SECONDS -lt $end ]; do
  [ "$("$here/screenshot" --pixel 320 220)" = "#00FF00" ] && break
  sleep 0.1
done
check "tool pixel" test "$(wt pixel --x 320 --y 220)" = "#00FF00"
check "screenshot pixel" test "$("$here/screenshot" --pixel 320 220)" = "#00FF00"
"$here/screenshot" "$work/part.png" 60x40+300+200
check "screenshot part" test "$("$here/screenshot" --pixel 5 5 "$work/part.png")" = "#00FF00"
wt send --title "wintool peer paint" --exe wintool_peer.exe --msg 0x10 --timeout $guard >/dev/null
wait $p

# Time-outs end the waits.
step "time-outs"
start=$(date +%s%N)
wt wait-box --title "nobody $tag" --timeout 300 >/dev/null; rc=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
check "time-out exit code" test "$rc" -eq 1
check "time-out ended the wait ($ms ms)" test "$ms" -lt 60000
wt press --button OK >/dev/null 2>&1; rc=$?
check "no window to press" test "$rc" -ne 0

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
