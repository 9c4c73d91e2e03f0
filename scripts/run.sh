#!/usr/bin/env bash
# Builds the demo and runs it in build/run/, which holds the media (pmap.pmap is written
# there). Without a display it runs on a virtual one and saves build/run/cratefall.png.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly kHeadlessSeconds=6

scripts/deps.sh
cmake --preset default -DCRATEFALL_WERROR="${CRATEFALL_WERROR:-OFF}"
cmake --build --preset default --target cratefall
mkdir -p build/run
cp media/* build/run/
cd build/run

if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
    exec ../cratefall
fi

echo "No display: running on a virtual one for $kHeadlessSeconds s."
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>.display >/dev/null 2>&1 &
xvfb_pid=$!
program_pid=""
cleanup() {
    [[ -n $program_pid ]] && kill "$program_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -f .display
}
trap cleanup EXIT
for _ in $(seq 100); do
    [[ -s .display ]] && break
    sleep 0.1
done
[[ -s .display ]] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 .display)"

../cratefall &
program_pid=$!
window=""
for _ in $(seq 600); do
    kill -0 "$program_pid" 2>/dev/null || break
    window=$(xdotool search --name '^Cratefall - FPS: ' 2>/dev/null | head -n1 || true)
    [[ -n $window ]] && break
    sleep 0.1
done
if [[ -z $window ]]; then
    status=0
    kill -0 "$program_pid" 2>/dev/null || { wait "$program_pid" || status=$?; program_pid=""; }
    echo "run.sh: the demo showed no window (exit code $status)" >&2
    exit 1
fi
sleep "$kHeadlessSeconds"
import -window "$window" cratefall.png
xdotool keydown --window "$window" Escape 2>/dev/null
status=0
wait "$program_pid" || status=$?
program_pid=""
echo "Screenshot: $PWD/cratefall.png"
exit "$status"
