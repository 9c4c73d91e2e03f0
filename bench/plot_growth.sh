#!/usr/bin/env bash
# The growth curve as a picture: the median frame step of Cratefall (a line per thread count)
# and of raw Bullet against the crate count, drawn with gnuplot into docs/growth.png.
# usage: bench/plot_growth.sh [RESULTS...]
# Each RESULTS file holds cratefall_bench's JSON: the objects the benchmark prints as its last
# line, one a line, or the array bench/growth.sh writes; a count seen several times is drawn at
# its median. Without files it runs bench/growth.sh first, at COUNTS (default "300 1000 3000")
# crates, and keeps its JSON in build/growth.json. BENCH names the benchmark (default
# build/cratefall_bench), OUT the picture (default docs/growth.png).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bench=${BENCH:-"$root/build/cratefall_bench"}
out=${OUT:-"$root/docs/growth.png"}
read -r -a counts <<<"${COUNTS:-300 1000 3000}"

for tool in gnuplot jq; do
    command -v "$tool" >/dev/null ||
        { echo "plot_growth.sh: $tool is missing; scripts/deps.sh installs it" >&2; exit 1; }
done

results=("$@")
if ((${#results[@]} == 0)); then
    mkdir -p "$root/build"
    "$root/bench/growth.sh" -o "$root/build/growth.json" "$bench" "${counts[@]}" >&2
    results=("$root/build/growth.json")
fi

# Data blocks for gnuplot, two blank lines apart: raw Bullet's step medians by crate count,
# then Cratefall's, one block per thread count ("threads"; runs of older benchmarks, which
# have none, count as one thread). A count seen several times is drawn at its median.
data=$(mktemp)
trap 'rm -f "$data"' EXIT
cat "${results[@]}" | jq -rs '
    def median: sort | if length % 2 == 1 then .[length / 2 | floor]
                       else (.[length / 2 - 1] + .[length / 2]) / 2 end;
    def rows(f): group_by(.crates)[] | [.[0].crates, (map(f) | median)] | @tsv;
    map(if type == "array" then .[] else . end)
    # The crate count; "boxes" in the JSON of older benchmarks.
    | map(.crates = (.crates // .boxes) | .threads = (.threads // 1))
    | map(select(.crates != null)) as $all
    | ($all | map(select(.step_bullet_median_ms != null)) | rows(.step_bullet_median_ms)),
      "", "",
      ($all | map(select(.step_cratefall_median_ms != null)) | group_by(.threads)[]
       | "# threads \(.[0].threads)", rows(.step_cratefall_median_ms), "", "")' >"$data"
read -r -a threads <<<"$(grep '^# threads' "$data" | cut -d' ' -f3 | paste -sd' ')"
if ((${#threads[@]} == 0)); then
    echo "plot_growth.sh: no benchmark run with step figures in ${results[*]}" >&2
    exit 1
fi
plots="\"$data\" index 0 using 1:2 with linespoints linewidth 2 pointtype 5 title \"raw Bullet\""
for i in "${!threads[@]}"; do
    plots+=", \"$data\" index $((i + 1)) using 1:2 with linespoints linewidth 2 pointtype 7"
    plots+=" title \"Cratefall, ${threads[$i]} thread(s)\""
done

gnuplot <<EOF
set terminal pngcairo size 800,500 font ",11"
set output "$out"
set title "Median frame step while the crates fall"
set xlabel "crates"
set ylabel "frame step, ms"
set logscale xy
set grid
set key top left
set xtics ($(grep -E '^[0-9]' "$data" | cut -f1 | sort -nu | paste -sd, -))
set arrow from graph 0, first 1000.0 / 60 to graph 1, first 1000.0 / 60 nohead dashtype 2
set label "one frame's 1/60 s" at graph 0.02, first 1000.0 / 60 * 1.15
plot $plots
EOF
echo "plot_growth.sh: wrote $out" >&2
