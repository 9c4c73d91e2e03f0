#!/usr/bin/env bash
# Window tests: the real program in a window on a private Xvfb server, with OpenGL (Mesa).
# usage: window_test.sh CASE PROGRAM XWINDOW MEDIA_DIR
#   caption    the caption, a screenshot that shows a scene, Escape ends it with 0
#   close      asking the window to close ends it with 0
#   no-display without a display it says so on stderr (nothing on stdout) and exits 1
#   pmap-cache the first run writes pmap.pmap, the second only reads it
# Each case runs in a temporary folder of its own holding the media, so cases run in parallel.
set -euo pipefail

readonly kMinColours=256      # a cleared window has 1, untextured shapes a few; the scene 10^4

case_name=${1:?case}
program=$(realpath "${2:?program}")
xwindow=$(realpath "${3:?xwindow helper}")
media=${4:?media folder}

source "$(dirname "$0")/window_lib.sh"

if compgen -G "$media/*" >/dev/null; then
    cp "$media"/* "$run_dir"/
fi
cd "$run_dir"

case $case_name in
caption)
    start_xvfb
    # The frame counter starts at a made-up value and is updated every 1.5 s.
    start_program 2
    captions=$(sed -n 's/^caption //p' "$run_dir/.captions")
    [[ $(head -n1 <<<"$captions") == "Cratefall" ]] \
        || fail "first caption is not \"Cratefall\": $(head -n1 <<<"$captions")"
    while read -r caption; do
        [[ $caption =~ ^Cratefall(\ -\ FPS:\ [0-9]+)?$ ]] || fail "caption \"$caption\""
    done <<<"$captions"

    # The OpenGL driver's own screenshot is black under Mesa and Xvfb; the server's is not.
    import -window "$window" "$run_dir/shot.png"
    colours=$(convert "$run_dir/shot.png" -format %k info:)
    size=$(convert "$run_dir/shot.png" -format %wx%h info:)
    [[ $size == 800x600 ]] || fail "window of $size, not 800x600"
    ((colours >= kMinColours)) || fail "screenshot has $colours colours: no scene drawn"

    xdotool keydown --window "$window" Escape 2>>"$run_dir/.xdotool.log"
    expect_exit_zero "Escape"
    [[ ! -s $run_dir/.stdout ]] || fail "printed: $(cat "$run_dir/.stdout")"
    ;;
close)
    start_xvfb
    start_program 0
    "$xwindow" close "$window"
    expect_exit_zero "the close request"
    ;;
no-display)
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$program" \
        >"$run_dir/.stdout" 2>"$run_dir/.stderr" || status=$?
    ((status == 1)) || fail "exit code $status, not 1"
    [[ ! -s $run_dir/.stdout ]] || fail "printed: $(cat "$run_dir/.stdout")"
    # The engine's own lines on why it has no window come first, each once; the program's
    # one line last.
    tail -n1 "$run_dir/.stderr" | grep -qi "no display" || fail "stderr: $(cat "$run_dir/.stderr")"
    [[ -z $(sort "$run_dir/.stderr" | uniq -d) ]] || fail "repeated lines: $(cat "$run_dir/.stderr")"
    [[ ! -e pmap.pmap ]] || fail "the world was built without a window"
    ;;
pmap-cache)
    [[ -f level.x ]] || { echo "no level.x in $media: nothing to cache"; exit $kSkip; }
    [[ ! -e pmap.pmap ]] || fail "the media folder holds a pmap.pmap"
    start_xvfb
    run_once
    [[ -s pmap.pmap ]] || fail "the first run wrote no pmap.pmap"
    first=$(file_state pmap.pmap)
    sleep 1
    run_once
    second=$(file_state pmap.pmap)
    [[ $first == "$second" ]] || fail "the second run changed pmap.pmap: $first -> $second"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "PASS: $case_name"
