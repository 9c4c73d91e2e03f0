#!/usr/bin/env bash
# The growth curve: cratefall_bench at 300, 1000, 3000 and 10000 crates, each run RUNS times
# (default 3), and the median of every figure over the runs (ratios are the medians of each
# run's own ratio, so both worlds of a figure come from the same runs).
# usage: bench/growth.sh [BENCH] [COUNTS...]    (BENCH defaults to build/cratefall_bench)
# Each count runs 60 simulated seconds (so the pile settles) except 10000, which runs 20.
# Pin it to cores of its own for steadier figures: taskset -c 2,3 bench/growth.sh
set -euo pipefail

bench=${1:-"$(dirname "$0")/../build/cratefall_bench"}
shift || true
counts=("$@")
((${#counts[@]})) || counts=(300 1000 3000 10000)
runs=${RUNS:-3}
readonly kFigures=(step_cratefall_median_ms step_bullet_median_ms step_ratio_median
    step_cratefall_mean_ms step_bullet_mean_ms step_ratio_mean
    settled_step_cratefall_median_ms settled_step_bullet_median_ms settled_step_ratio_median
    cpu_per_wall_cratefall cpu_per_wall_bullet cpu_per_wall_run asleep_cratefall_s
    asleep_bullet_s)

if [[ ! -x $bench ]]; then
    echo "growth.sh: no benchmark at $bench; build it with cmake --build --preset default" >&2
    exit 1
fi

# The median of the numbers on stdin ("n/a" when there are none).
median() {
    sort -g | awk '{ v[NR] = $1 } END {
        if (NR == 0) { print "n/a"; exit }
        print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

for count in "${counts[@]}"; do
    seconds=60
    ((count >= 10000)) && seconds=20
    out=$(mktemp)
    for ((run = 0; run < runs; ++run)); do
        "$bench" --boxes "$count" --seconds "$seconds" >>"$out"
    done
    echo "crates: $count (median of $runs runs of $seconds s)"
    for figure in "${kFigures[@]}"; do
        value=$(awk -v name="$figure:" '$1 == name && $2 != "n/a" { print $2 }' "$out" | median)
        echo "  $figure: $value"
    done
    rm -f "$out"
done
