#!/usr/bin/env bash
# Play tests: the real program under Xvfb, driven with xdotool key and click events.
# usage: play_test.sh CASE PROGRAM XWINDOW MEDIA_DIR
#   keys   every play key and the left button, pressed during a run, keep it running; Escape
#          still ends it with 0
#   pause  paused, two screenshots a second apart are identical (running, they are not) and a
#          throw shows; resumed, the pile moves again
#   panel  F1 changes the picture and F1 again restores it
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

# The number of pixels in which two screenshots differ.
pixels_apart() {
    local count
    count=$(compare -metric AE "$run_dir/$1.png" "$run_dir/$2.png" null: 2>&1 || true)
    [[ $count =~ ^[0-9]+$ ]] || fail "cannot compare $1 and $2: $count"
    echo "$count"
}

expect_same() {
    local apart
    apart=$(pixels_apart "$1" "$2")
    ((apart == 0)) || fail "$3: $1 and $2 differ in $apart pixels"
}

expect_different() {
    local apart
    apart=$(pixels_apart "$1" "$2")
    ((apart > 0)) || fail "$3: $1 and $2 are the same picture"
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
    shot paused-1
    sleep 1
    shot paused-2
    expect_same paused-1 paused-2 "paused"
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
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
