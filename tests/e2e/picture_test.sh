#!/usr/bin/env bash
# Picture tests: the real program on a private Xvfb server, moved with its keys, its window
# captured and its pixels counted by colour. The surfaces whose texture a case leaves out are
# drawn in their flat colours (world/SurfaceColours.h), which tells them apart on screen.
# usage: picture_test.sh CASE PROGRAM XWINDOW MEDIA_DIR
#   far-and-high     without wall.bmp: the level's red from 1750 units back at the start
#                    height, and from about 4500 units up
#   floor-clamp      without ground.jpg: 2.5 s forward from the start view ends on the floor,
#                    whose green fills the picture (below it the screen was the empty sky)
#   missing-media    without the three textures: floor, level and crates each in their
#                    colour, and the line that names the files
#   badge            P and T with the panel hidden: "paused" and then its slow-motion sign in
#                    the top-right corner, gone again in real time
#   debug-lines      F2: the floor's grid in its own colour, unbroken where it lies on the floor
#   pointer-kept     while the mouse is captured the program holds the pointer, confined to
#                    its window; M lets it go
#   window-destroyed the window destroyed from outside: one line on stderr, exit code 0
#   server-gone      the X server killed: one line on stderr, exit code 1
set -euo pipefail

case_name=${1:?case}
program=$(realpath "${2:?program}")
xwindow=$(realpath "${3:?xwindow helper}")
media=${4:?media folder}

source "$(dirname "$0")/window_lib.sh"

if compgen -G "$media/*" >/dev/null; then
    cp "$media"/* "$run_dir"/
fi
cd "$run_dir"

shot() { import -window "$window" "$run_dir/$1.png"; }

# Holds a key (an xdotool key name) for `seconds`.
hold() {
    xdotool keydown --window "$window" "$1" 2>>"$run_dir/.xdotool.log"
    sleep "$2"
    xdotool keyup --window "$window" "$1" 2>>"$run_dir/.xdotool.log"
    sleep 0.3
}

press() {
    xdotool key --window "$window" "$1" 2>>"$run_dir/.xdotool.log"
    sleep 0.5
}

# The pixels of screenshot $1 (within the crop geometry $3, whole when empty) whose red, green
# and blue (r, g, b) meet the awk condition $2.
count() {
    local crop=()
    [[ -n ${3:-} ]] && crop=(-crop "$3" +repage)
    # Lines of "X,Y: (R,G,B) ...", after a header line.
    convert "$run_dir/$1.png" "${crop[@]}" -depth 8 txt:- | awk -v FS='[(),]+' '
        NR > 1 { r = $3 + 0; g = $4 + 0; b = $5 + 0; if ('"$2"') n++ }
        END { print n + 0 }'
}

# The flat colours as the light leaves them, with room for shading and fog.
readonly kLevelRed='r > g + 60 && r > b + 60'
readonly kFloorGreen='g > r + 25 && g > b + 25'
readonly kCrateYellow='r > b + 60 && g > b + 50'
readonly kPlaneMagenta='r > g + 60 && b > g + 60'
readonly kWhite='r > 220 && g > 220 && b > 220'

expect_at_least() { # expect_at_least COUNT BOUND WHAT
    echo "$3: $1 pixels"
    (($1 >= $2)) || fail "$3: $1 pixels, fewer than $2"
}

# Takes screenshot $1 again (once a second, 30 s at most) until the pixels meeting condition
# $2 number at least $3: on a loaded machine the first frames come slowly, and the crates
# that start high above the view take that much longer to fall into it.
expect_eventually() { # expect_eventually SHOT CONDITION BOUND WHAT
    local n=0
    for _ in $(seq 30); do
        shot "$1"
        n=$(count "$1" "$2")
        ((n >= $3)) && break
        sleep 1
    done
    expect_at_least "$n" "$3" "$4"
}

case $case_name in
far-and-high)
    rm -f wall.bmp
    start_xvfb
    start_program 1
    # Looking a little up, as a player looking at the pile from afar would.
    xdotool mousemove --window "$window" 400 300 2>>"$run_dir/.xdotool.log"
    sleep 0.3
    xdotool mousemove_relative -- 0 -40 2>>"$run_dir/.xdotool.log"
    sleep 0.3
    hold Down 2.5
    shot far
    expect_at_least "$(count far "$kLevelRed")" 2000 "the level from 1750 units back"
    hold e 8
    shot high
    expect_at_least "$(count high "$kLevelRed")" 300 "the level from 4000 units up"
    escape_and_expect_exit_zero
    ;;
floor-clamp)
    rm -f ground.jpg
    start_xvfb
    start_program 1
    hold Up 2.5
    shot forward
    expect_at_least "$(count forward "$kFloorGreen")" 150000 "the floor under the eye"
    hold q 2
    shot sunk
    expect_at_least "$(count sunk "$kFloorGreen")" 150000 "the floor after sinking"
    escape_and_expect_exit_zero
    ;;
missing-media)
    rm -f wall.bmp ground.jpg box.jpg
    start_xvfb
    start_program 3
    shot bare
    expect_at_least "$(count bare "$kLevelRed")" 20000 "the level"
    expect_at_least "$(count bare "$kFloorGreen")" 20000 "the floor"
    expect_eventually crates "$kCrateYellow" 2000 "the crates"
    # The line naming the files: white text over the bottom-left corner.
    expect_at_least "$(count bare "$kWhite" 500x110+0+440)" 300 "the missing-media line"
    for name in wall.bmp ground.jpg box.jpg; do
        grep -q "$name: is missing" "$run_dir/.stderr" || fail "stderr does not name $name"
    done
    escape_and_expect_exit_zero
    ;;
badge)
    start_xvfb
    start_program 1
    readonly corner=220x60+580+0
    shot running
    press p
    shot paused
    press t
    shot slowed
    press p
    press t
    shot again
    before=$(count running "$kWhite" "$corner")
    paused=$(count paused "$kWhite" "$corner")
    slowed=$(count slowed "$kWhite" "$corner")
    again=$(count again "$kWhite" "$corner")
    echo "white pixels in the corner: $before, paused $paused, and slowed $slowed, after $again"
    ((paused >= before + 100)) || fail "no badge when paused"
    ((slowed >= paused + 60)) || fail "no slow-motion sign beside the pause"
    ((again <= before + 20)) || fail "the badge stays in real time"
    escape_and_expect_exit_zero
    ;;
debug-lines)
    rm -f ground.jpg
    start_xvfb
    start_program 1
    press F2
    shot debug
    press F2
    shot normal
    # Unbroken, the grid in view shows about 4400 pixels; lines drawn on the floor itself take
    # turns with it in the depth test and showed 3800.
    grid=$(count debug "$kPlaneMagenta")
    expect_at_least "$grid" 4100 "the floor's grid"
    [[ $(count normal "$kPlaneMagenta") -lt 50 ]] || fail "the grid stays after F2 again"
    escape_and_expect_exit_zero
    ;;
pointer-kept)
    start_xvfb
    start_program 1
    [[ $("$xwindow" pointer "$window") == held ]] || fail "the pointer is not held while captured"
    # The held pointer is confined to the window by the server for a real mouse; Xvfb moves
    # xdotool's pointer anywhere all the same, so the hold is what can be seen here.
    press m
    [[ $("$xwindow" pointer "$window") == free ]] || fail "the pointer is still held when freed"
    escape_and_expect_exit_zero
    ;;
window-destroyed)
    start_xvfb
    start_program 1
    xdotool windowclose "$window" 2>>"$run_dir/.xdotool.log"
    # The program notices at its next X call; a loaded machine may hold its frame a while.
    for _ in $(seq $((kExitSeconds * 30))); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    expect_exit_zero "the window destroyed from outside"
    [[ $(wc -l <"$run_dir/.stderr") -eq 1 ]] && grep -q "destroyed" "$run_dir/.stderr" ||
        fail "stderr: $(cat "$run_dir/.stderr")"
    ;;
server-gone)
    start_xvfb
    start_program 1
    kill "$xvfb_pid"
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=""
    status=0
    # The program notices at its next X call; a loaded machine may hold its frame a while.
    for _ in $(seq $((kExitSeconds * 30))); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$program_pid" 2>/dev/null; then
        for task in /proc/"$program_pid"/task/*; do
            echo "thread ${task##*/}: $(cat "$task/comm") waits in $(cat "$task/wchan")" >&2
        done
        cat "$run_dir/.stderr" >&2
        fail "still running after the X server went"
    fi
    wait "$program_pid" || status=$?
    program_pid=""
    ((status == 1)) || fail "exit code $status, not 1"
    [[ $(wc -l <"$run_dir/.stderr") -eq 1 ]] && grep -q "X server" "$run_dir/.stderr" ||
        fail "stderr: $(cat "$run_dir/.stderr")"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
