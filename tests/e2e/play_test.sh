#!/usr/bin/env bash
# Play tests: the real program under Xvfb, driven with xdotool key and click events.
# usage: play_test.sh CASE PROGRAM XWINDOW MEDIA_DIR
#   keys   every play key and the left button, pressed during a run, keep it running; Escape
#          still ends it with 0
#   pause  paused, two screenshots a second apart are identical (running, they are not) and a
#          throw shows; resumed, the pile moves again
#   panel  F1 changes the picture and F1 again restores it
#   focus  a cursor key held while the window loses the focus and let go elsewhere: with the
#          focus back, two screenshots a second apart are identical (paused)
#   home   H after moving and turning the camera gives the start picture (paused, within 1 %)
#   debug  F2 changes the picture and F2 again restores it exactly
#   screenshot  F12 writes cratefall-0001.png, the window's picture at 800 x 600, and names it
#          on stderr; the next skips a name taken (even by a link) and never writes through it
#   resize the window made 1000 x 500: F12's file is 1000 x 500 too, the window's picture
#   repeat P, F1 and F2 held (six presses without a release, as the keyboard repeats) each
#          act once: paused, the panel shown, the debug view on
#   scenes paused, each of the keys 2 to 7 builds its scene: the picture differs from the
#          pile's and from the scene's before
#   gravity F3 sets gravity 0 and R restarts the pile above the view: after 1.5 s of running
#          the picture is the same; at gravity 1000 (F3 again) the pile falls into the view
# Each case runs in a temporary folder of its own holding the media, so cases run in parallel.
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

# Sends one key (an xdotool key name) to the window, then gives it a few frames.
press() {
    xdotool key --window "$window" "$1" 2>>"$run_dir/.xdotool.log"
    sleep 0.3
}

# Fails unless the program still runs and still shows its frame rate.
expect_running() {
    kill -0 "$program_pid" 2>/dev/null || { cat "$run_dir/.stderr" >&2; fail "it exited after $1"; }
    local caption
    caption=$(xdotool getwindowname "$window" 2>>"$run_dir/.xdotool.log")
    [[ $caption =~ ^Cratefall\ -\ FPS:\ [0-9]+$ ]] || fail "caption \"$caption\" after $1"
}

shot() { import -window "$window" "$run_dir/$1.png"; }

# The key pressed `count` times without a release (the keyboard's repeat), then let go.
hold_repeating() {
    local key=$1 count=$2
    for _ in $(seq "$count"); do
        xdotool keydown --window "$window" "$key" 2>>"$run_dir/.xdotool.log"
        sleep 0.05
    done
    xdotool keyup --window "$window" "$key" 2>>"$run_dir/.xdotool.log"
    sleep 0.3
}

# Waits (10 s at most) for the program to write the line on stderr; the file is written by
# then.
wait_for_stderr() {
    for _ in $(seq 100); do
        grep -qxF "$1" "$run_dir/.stderr" && return
        sleep 0.1
    done
    fail "stderr never said \"$1\": $(cat "$run_dir/.stderr")"
}

expect_within() {
    local apart
    apart=$(pixels_apart "$1" "$2")
    ((apart <= $3)) || fail "$4: $1 and $2 differ in $apart pixels (more than $3)"
    echo "$4: $apart pixels apart"
}

# The number of pixels in which two screenshots differ.
pixels_apart() {
    local count
    count=$(compare -metric AE "$run_dir/$1.png" "$run_dir/$2.png" null: 2>&1 || true)
    [[ $count =~ ^[0-9]+$ ]] || fail "cannot compare $1 and $2: $count"
    echo "$count"
}

# A key acts at the program's next frame, which on a loaded machine can come later than the
# 0.3 s that press() waits. So the later picture is taken again (5 s at most) until it shows
# what is expected; a picture that never does still fails.
expect_same() {
    local apart
    for _ in $(seq 10); do
        apart=$(pixels_apart "$1" "$2")
        ((apart == 0)) && return
        sleep 0.5
        shot "$2"
    done
    fail "$3: $1 and $2 differ in $apart pixels"
}

expect_different() {
    local apart
    for _ in $(seq 10); do
        apart=$(pixels_apart "$1" "$2")
        ((apart > 0)) && return
        sleep 0.5
        shot "$2"
    done
    fail "$3: $1 and $2 are the same picture"
}

# Two pictures a second apart are identical: both are taken again (five times at most) while
# the key that stops the picture may not have acted yet.
expect_still() {
    local apart
    for _ in $(seq 5); do
        shot "$1"
        sleep 1
        shot "$2"
        apart=$(pixels_apart "$1" "$2")
        ((apart == 0)) && return
    done
    fail "$3: $1 and $2 taken a second apart differ in $apart pixels"
}

start_xvfb
start_program 0
# The "F1: keys" hint shows for the first 10 s: pictures compared are taken after it has gone.
[[ $case_name == keys ]] || sleep 10.5

case $case_name in
keys)
    for key in space r p n n p F1 F1; do
        press "$key"
        expect_running "the key $key"
    done
    xdotool click --window "$window" 1 2>>"$run_dir/.xdotool.log"
    sleep 0.3
    expect_running "the left button"
    escape_and_expect_exit_zero
    ;;
pause)
    # The columns are still falling for the first twenty seconds or so.
    shot running-1
    sleep 1
    shot running-2
    expect_different running-1 running-2 "running"
    press p
    expect_still paused-1 paused-2 "paused"
    press space
    shot thrown
    expect_different paused-2 thrown "a throw while paused"
    press p
    shot resumed-1
    sleep 1
    shot resumed-2
    expect_different resumed-1 resumed-2 "resumed"
    escape_and_expect_exit_zero
    ;;
panel)
    press p
    shot before
    press F1
    shot shown
    expect_different before shown "F1"
    press F1
    shot hidden
    expect_same before hidden "F1 twice"
    escape_and_expect_exit_zero
    ;;
focus)
    press p
    root=$(xdotool search --maxdepth 0 --name "" 2>>"$run_dir/.xdotool.log" | head -n1)
    xdotool windowfocus "$window" 2>>"$run_dir/.xdotool.log"
    sleep 0.3
    shot before
    xdotool keydown --window "$window" Up 2>>"$run_dir/.xdotool.log"
    sleep 0.5
    # The focus goes to another window, which sees the release.
    xdotool windowfocus "$root" 2>>"$run_dir/.xdotool.log"
    sleep 0.3
    xdotool keyup --window "$root" Up 2>>"$run_dir/.xdotool.log"
    xdotool windowfocus "$window" 2>>"$run_dir/.xdotool.log"
    sleep 0.3
    shot back-1
    expect_different before back-1 "the held key"
    sleep 1
    shot back-2
    expect_same back-1 back-2 "after a release elsewhere"
    expect_running "the focus came back"
    escape_and_expect_exit_zero
    ;;
home)
    press p
    shot start
    xdotool keydown --window "$window" Up 2>>"$run_dir/.xdotool.log"
    sleep 0.5
    xdotool keyup --window "$window" Up 2>>"$run_dir/.xdotool.log"
    xdotool mousemove --window "$window" 600 200 2>>"$run_dir/.xdotool.log"
    sleep 0.3
    shot moved
    expect_different start moved "moving and turning"
    press h
    shot home
    expect_within start home 4800 "H (1 % of 800 x 600)"
    escape_and_expect_exit_zero
    ;;
debug)
    press p
    shot normal
    press F2
    shot debug
    expect_different normal debug "F2"
    press F2
    shot again
    expect_same normal again "F2 twice"
    escape_and_expect_exit_zero
    ;;
screenshot)
    press p
    shot window
    press F12
    wait_for_stderr 'cratefall: screenshot written to cratefall-0001.png'
    [[ -f cratefall-0001.png ]] || fail "no cratefall-0001.png"
    [[ $(identify -format '%m %w %h' cratefall-0001.png 2>&1) == "PNG 800 600" ]] \
        || fail "cratefall-0001.png is $(identify -format '%m %w %h' cratefall-0001.png 2>&1)"
    cp cratefall-0001.png "$run_dir/saved.png"
    expect_within window saved 4800 "the file against the window"
    # A link in the way is a name taken, and is never written through.
    echo kept >"$run_dir/outside"
    ln -s "$run_dir/outside" cratefall-0002.png
    press F12
    wait_for_stderr 'cratefall: screenshot written to cratefall-0003.png'
    [[ $(cat "$run_dir/outside") == kept ]] || fail "written through the link"
    [[ -f cratefall-0003.png ]] || fail "no cratefall-0003.png after the link"
    escape_and_expect_exit_zero
    ;;
resize)
    press p
    xdotool windowsize "$window" 1000 500 2>>"$run_dir/.xdotool.log"
    sleep 0.5
    shot window
    press F12
    wait_for_stderr 'cratefall: screenshot written to cratefall-0001.png'
    [[ $(identify -format '%w %h' cratefall-0001.png 2>&1) == "1000 500" ]] \
        || fail "cratefall-0001.png is $(identify -format '%w %h' cratefall-0001.png 2>&1)"
    cp cratefall-0001.png "$run_dir/saved.png"
    expect_within window saved 5000 "the file against the resized window"
    escape_and_expect_exit_zero
    ;;
repeat)
    hold_repeating p 6
    expect_still paused-1 paused-2 "P held: paused once"
    hold_repeating F1 6
    shot panel
    expect_different paused-2 panel "F1 held: the panel once"
    hold_repeating F1 6
    shot hidden
    expect_same paused-2 hidden "F1 held again: hidden once"
    hold_repeating F2 6
    shot debug
    expect_different hidden debug "F2 held: the debug view once"
    escape_and_expect_exit_zero
    ;;
scenes)
    press p
    shot scene-1
    before=scene-1
    for key in 2 3 4 5 6 7; do
        press "$key"
        shot "scene-$key"
        expect_different "$before" "scene-$key" "key $key after the scene before"
        expect_different scene-1 "scene-$key" "key $key against the pile"
        expect_running "the key $key"
        before=scene-$key
    done
    escape_and_expect_exit_zero
    ;;
gravity)
    # F3 and - three times: gravity 0. Restarted, paused, the pile starts above the view.
    press p
    press F3
    for _ in 1 2 3; do
        press KP_Subtract
    done
    press F3
    press r
    shot start
    # Resumed for 1.5 s, then paused again: without gravity nothing falls into the view.
    press p
    sleep 1.5
    press p
    shot after-0
    expect_same start after-0 "1.5 s at gravity 0"
    # + six times: gravity 1000, under which the pile falls onto the level within a second.
    press F3
    for _ in 1 2 3 4 5 6; do
        press KP_Add
    done
    press F3
    press r
    shot start-1000
    expect_same start start-1000 "restarted at gravity 1000"
    press p
    sleep 1.5
    press p
    shot after-1000
    expect_different start after-1000 "1.5 s at gravity 1000"
    escape_and_expect_exit_zero
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
