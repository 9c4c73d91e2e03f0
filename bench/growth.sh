#!/usr/bin/env bash
# The growth curve: cratefall_bench at 300, 1000, 3000 and 10000 crates, each on 1, 2, 4 and 8
# threads (THREADS, a space-separated list), each run RUNS times (default 3), and the median of
# every figure over the runs (ratios are the medians of each run's own ratio, so both worlds of
# a figure come from the same runs). The raw-Bullet worlds run beside the first thread count
# only: they have one thread whatever the SDK's count, so repeating them measures nothing new.
# usage: bench/growth.sh [--scenes] [-o FILE] [BENCH] [COUNTS... | SCENES...]
#   (BENCH defaults to build/cratefall_bench). With --scenes it runs the program's scenes by
#   name instead of crate counts (default: every one, as cratefall_bench --list-scenes names
#   them), each for 60 s, and each object of the JSON also holds "scene".
# Prints a summary, and writes the curve as JSON to FILE (default growth.json beside BENCH):
# an array with one object per crate count and thread count, holding the benchmark's own JSON
# figures (the medians over the runs, null where no run had one; "threads" among them) plus
# "runs" and "seconds". Every step figure has its CPU time over wall time beside it
# (cpu_per_wall_cratefall: above 1 while the workers share the step).
# Each count runs 60 simulated seconds (so the pile settles) except 10000, which runs 20.
# Pin it to cores of its own, at least as many as the largest thread count, for steadier
# figures: CORES=7-14 bench/growth.sh runs each count of N threads on the first N cores of
# that list (a taskset list: 7-14, or 2,4,6-9), so every thread has a core of its own and no
# two runs' figures depend on where the system put the threads; without CORES nothing is
# pinned (taskset -c 2-9 bench/growth.sh then pins the whole curve to those cores).
set -euo pipefail

json=
by_scene=false
if [[ ${1:-} == --scenes ]]; then
    by_scene=true
    shift
fi
if [[ ${1:-} == -o ]]; then
    [[ -n ${2:-} ]] || { echo "growth.sh: -o wants a file name" >&2; exit 2; }
    json=$2
    shift 2
fi
bench=${1:-"$(dirname "$0")/../build/cratefall_bench"}
shift || true
counts=("$@")
json=${json:-"$(dirname "$bench")/growth.json"}
runs=${RUNS:-3}
read -r -a thread_counts <<<"${THREADS:-1 2 4 8}"
readonly kFigures=(threads scene_switch_ms scene_build_sdk_ms step_cratefall_median_ms step_cratefall_p99_ms step_bullet_median_ms
    step_ratio_median step_cratefall_mean_ms step_bullet_mean_ms step_stock_mean_ms step_ratio_mean
    step_ratio_mean_stock settled_step_cratefall_median_ms settled_step_bullet_median_ms
    settled_step_ratio_median cpu_per_wall_cratefall settled_cpu_per_wall_cratefall
    cpu_per_wall_bullet cpu_per_wall_run stage_pairs_mean_ms stage_narrowphase_mean_ms
    stage_solve_mean_ms
    asleep_cratefall_s asleep_bullet_s lowest_during_run_cratefall_y
    lowest_during_run_stock_y)

if [[ ! -x $bench ]]; then
    echo "growth.sh: no benchmark at $bench; build it with cmake --build --preset default" >&2
    exit 1
fi
if ((${#counts[@]} == 0)); then
    if $by_scene; then
        mapfile -t counts < <("$bench" --list-scenes)
    else
        counts=(300 1000 3000 10000)
    fi
fi
command -v jq >/dev/null || { echo "growth.sh: needs jq for the JSON" >&2; exit 1; }

# CORES, expanded to one core a word.
pinned=()
if [[ -n ${CORES:-} ]]; then
    command -v taskset >/dev/null || { echo "growth.sh: CORES needs taskset" >&2; exit 1; }
    IFS=, read -r -a parts <<<"$CORES"
    for part in "${parts[@]}"; do
        if [[ $part =~ ^([0-9]+)-([0-9]+)$ ]]; then
            for ((core = BASH_REMATCH[1]; core <= BASH_REMATCH[2]; ++core)); do pinned+=("$core"); done
        elif [[ $part =~ ^[0-9]+$ ]]; then
            pinned+=("$part")
        else
            echo "growth.sh: CORES wants a list like 7-14 or 2,4,6-9, not '$CORES'" >&2
            exit 2
        fi
    done
    for threads in "${thread_counts[@]}"; do
        ((threads <= ${#pinned[@]})) ||
            echo "growth.sh: $threads threads share the ${#pinned[@]} cores of CORES" >&2
    done
fi
# The command prefix that pins a run of $1 threads, if CORES asks for it.
pin_for() {
    ((${#pinned[@]} > 0)) || return 0
    local n=$1
    ((n <= ${#pinned[@]})) || n=${#pinned[@]}
    local list
    list=$(IFS=,; echo "${pinned[*]:0:n}")
    echo "taskset -c $list"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for count in "${counts[@]}"; do
    seconds=60
    if $by_scene; then
        what=(--scene "$count")
        label="scene: $count"
        extra=$(jq -n --arg scene "$count" '{scene: $scene}')
    else
        ((count >= 10000)) && seconds=20
        what=(--crates "$count")
        label="crates: $count"
        extra='{}'
    fi
    for threads in "${thread_counts[@]}"; do
        worlds=()
        [[ $threads == "${thread_counts[0]}" ]] || worlds=(--worlds cratefall)
        out="$work/$count-$threads.json"
        read -r -a pin <<<"$(pin_for "$threads")"
        for ((run = 0; run < runs; ++run)); do
            # The benchmark's last line is its JSON object.
            "${pin[@]}" "$bench" "${what[@]}" --threads "$threads" --seconds "$seconds" \
                "${worlds[@]}" | tail -n 1 >>"$out"
        done
        # Every figure's median over the runs; null where no run had a number.
        jq -s --argjson runs "$runs" --argjson seconds "$seconds" --argjson extra "$extra" '
            def median: sort | if length == 0 then null
                elif length % 2 == 1 then .[length / 2 | floor]
                else (.[length / 2 - 1] + .[length / 2]) / 2 end;
            (map(keys_unsorted) | add | unique) as $names
            | . as $all
            | reduce $names[] as $n ({}; .[$n] = ([$all[][$n] | numbers] | median))
            | . + {runs: $runs, seconds: $seconds} + $extra' "$out" >"$work/$count-$threads.median"
        echo "$label, threads: $threads (median of $runs runs of $seconds s)"
        for figure in "${kFigures[@]}"; do
            echo "  $figure: $(jq -r --arg n "$figure" '.[$n] // "n/a"' \
                "$work/$count-$threads.median")"
        done
    done
done
for count in "${counts[@]}"; do
    for threads in "${thread_counts[@]}"; do cat "$work/$count-$threads.median"; done
done | jq -s . >"$json"
echo "growth curve JSON: $json"
