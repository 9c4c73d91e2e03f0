# Helpers for the window tests, sourced after `set -euo pipefail`. The sourcing script sets
# `program` and `xwindow` (absolute paths) and may set `program_prefix` (a command that runs
# the program, e.g. as another user). Sourcing makes `run_dir`, a temporary folder removed
# on exit; the helpers keep their logs there and start the program in the current folder.

readonly kSkip=77
readonly kStartSeconds=60     # the first run computes the level's pmap
readonly kExitSeconds=5

fail() { echo "FAIL: $*" >&2; exit 1; }

run_dir=$(mktemp -d "${TMPDIR:-/tmp}/cratefall-e2e.XXXXXX")
xvfb_pid=""
program_pid=""
watch_pid=""
program_prefix=()
cleanup() {
    for pid in "$program_pid" "$watch_pid" "$xvfb_pid"; do
        [[ -n $pid ]] && kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    # A test may have taken write permission away from a folder inside.
    chmod -R u+w "$run_dir" 2>/dev/null || true
    rm -rf "$run_dir"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the given descriptor when ready.
# Extra arguments go to Xvfb (-ac lets clients of any user connect).
start_xvfb() {
    local number_file="$run_dir/.display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp "$@" 3>"$number_file" \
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
    # Emptied here, not only by the watcher's own redirection, which runs in the background:
    # a later run must never read an earlier run's "ready" and window.
    : >"$run_dir/.captions"
    "$xwindow" watch $((kStartSeconds + 30)) >"$run_dir/.captions" &
    watch_pid=$!
    for _ in $(seq 50); do
        grep -q '^ready$' "$run_dir/.captions" && break
        sleep 0.1
    done
    "${program_prefix[@]}" "$program" >"$run_dir/.stdout" 2>"$run_dir/.stderr" &
    program_pid=$!
    local started=$SECONDS
    window=""
    while ((SECONDS - started < kStartSeconds)); do
        kill -0 "$program_pid" 2>/dev/null || { cat "$run_dir/.stderr" >&2; fail "it exited"; }
        [[ -z $window ]] && window=$(awk '$1 == "window" { print $2 }' "$run_dir/.captions")
        if [[ -n $window ]] && ((SECONDS - started >= settle)) \
            && [[ $(xdotool getwindowname "$window" 2>>"$run_dir/.xdotool.log") \
                =~ ^Cratefall\ -\ FPS:\ [0-9]+$ ]]; then
            return
        fi
        sleep 0.2
    done
    echo "the caption watcher saw:" >&2
    cat "$run_dir/.captions" >&2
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

# Ends the program with Escape and expects exit code 0; stops the caption watcher.
escape_and_expect_exit_zero() {
    xdotool keydown --window "$window" Escape 2>>"$run_dir/.xdotool.log"
    expect_exit_zero "Escape"
    kill "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" 2>/dev/null || true
    watch_pid=""
}

# Runs the program until its caption shows a frame rate, then ends it with Escape.
run_once() {
    start_program 0
    escape_and_expect_exit_zero
}

file_state() { echo "$(sha256sum <"$1") $(stat -c '%.9Y %s' "$1")"; }
