#!/usr/bin/env bash
# Window tests: the real program in a window on a private Xvfb server, with OpenGL (Mesa).
# usage: window_test.sh CASE PROGRAM XWINDOW MEDIA_DIR
#   caption    the caption, a screenshot that shows a scene, Escape ends it with 0
#   close      asking the window to close ends it with 0
#   no-display without a display it says so on stderr and exits 1
#   pmap-cache the first run writes pmap.pmap, the second only reads it
# Each case runs in a temporary folder of its own holding the media, so cases run in parallel.
set -euo pipefail

readonly kSkip=77
readonly kStartSeconds=60     # the first run computes the level's pmap
readonly kExitSeconds=5
readonly kMinColours=256      # a cleared window has 1, untextured shapes a few; the scene 10^4

case_name=${1:?case}
program=$(realpath "${2:?program}")
xwindow=$(realpath "${3:?xwindow helper}")
media=${4:?media folder}

fail() { echo "FAIL: $*" >&2; exit 1; }

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/cratefall-e2e.XXXXXX")
xvfb_pid=""
program_pid=""
watch_pid=""
cleanup() {
    for pid in "$program_pid" "$watch_pid" "$xvfb_pid"; do
        [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$run_dir"
}
trap cleanup EXIT

if compgen -G "$media/*" >/dev/null; then
    cp "$media"/* "$run_dir"/
fi
cd "$run_dir"

# Xvfb picks a free display itself and writes its number to the given descriptor when ready.
start_xvfb() {
    local number_file="$run_dir/.display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number_file" \
        >"$run_dir/.xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        if [[ -s $number_file ]]; then
            export DISPLAY=":$(head -n1 "$number_file")"
            return
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    cat "$run_dir/.xvfb.log" >&2
    fail "Xvfb did not start"
}

# Starts the program with a watcher on its window; returns once the caption shows a frame
# rate at least `settle` seconds after the start. Sets `window`.
start_program() {
    local settle=$1
    "$xwindow" watch $((kStartSeconds + 30)) >"$run_dir/.captions" &
    watch_pid=$!
    for _ in $(seq 50); do
        grep -q '^ready$' "$run_dir/.captions" && break
        sleep 0.1
    done
    "$program" >"$run_dir/.stdout" 2>"$run_dir/.stderr" &
    program_pid=$!
    local started=$SECONDS
    window=""
    while ((SECONDS - started < kStartSeconds)); do
        kill -0 "$program_pid" 2>/dev/null || { cat "$run_dir/.stderr" >&2; fail "it exited"; }
        [[ -z $window ]] && window=$(awk '$1 == "window" { print $2 }' "$run_dir/.captions")
        if [[ -n $window ]] && ((SECONDS - started >= settle)) \
            && [[ $(xdotool getwindowname "$window") =~ ^Cratefall\ -\ FPS:\ [0-9]+$ ]]; then
            return
        fi
        sleep 0.2
    done
    fail "no frame rate in the caption after $kStartSeconds s"
}

# Waits for the program to end by itself; fails unless it exits with 0 in time.
expect_exit_zero() {
    local status=0
    for _ in $(seq $((kExitSeconds * 10))); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$program_pid" 2>/dev/null && fail "still running $kExitSeconds s after $1"
    wait "$program_pid" || status=$?
    program_pid=""
    ((status == 0)) || { cat "$run_dir/.stderr" >&2; fail "exit code $status after $1"; }
}

# Runs the program until its caption shows a frame rate, then ends it with Escape.
run_once() {
    start_program 0
    xdotool keydown --window "$window" Escape 2>>"$run_dir/.xdotool.log"
    expect_exit_zero "Escape"
    kill "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" 2>/dev/null || true
    watch_pid=""
}

file_state() { echo "$(sha256sum <"$1") $(stat -c '%.9Y %s' "$1")"; }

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
    [[ $(wc -l <"$run_dir/.stderr") -eq 1 ]] || fail "stderr: $(cat "$run_dir/.stderr")"
    grep -qi "no display" "$run_dir/.stderr" || fail "stderr: $(cat "$run_dir/.stderr")"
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
