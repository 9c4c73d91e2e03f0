#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs each for a
# bounded time on a corpus seeded from fuzz/corpus/ (real cooked and pmap data, small media)
# and, for the media gate's targets, from media/.
# usage: scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]     (default 60, all targets)
# Crash inputs land in build-fuzz/crashes/TARGET/. Exit status: non-zero when a target failed.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly kAllTargets=(cooked_mesh pmap memory_streams media_gate_mesh media_gate_image)
# The media files that seed a target, and the largest input for it (the media whole).
declare -A kMediaSeeds=(
    [media_gate_mesh]="level.x"
    [media_gate_image]="wall.bmp box.jpg ground.jpg"
)
# The gate's targets take inputs up to the gate's own bounds (4 MiB for a mesh, 32 MiB for an
# image), so that large inputs are tried too; every input must finish within the time limit
# and the memory limit below, so a slow or hungry one is a finding like a crash.
declare -A kMaxLen=([media_gate_mesh]=$((4 << 20)) [media_gate_image]=$((32 << 20)))
readonly kSecondsPerInput=10
readonly kMemoryLimitMiB=2048
seconds=${1:-60}
readonly kUsage="usage: scripts/fuzz.sh [SECONDS_PER_TARGET [TARGET...]]"
[[ $seconds =~ ^[0-9]+$ ]] || { echo "$kUsage" >&2; exit 2; }
shift $(($# > 0 ? 1 : 0))
if (($# > 0)); then kTargets=("$@"); else kTargets=("${kAllTargets[@]}"); fi
for target in "${kTargets[@]}"; do
    [[ " ${kAllTargets[*]} " == *" $target "* ]] || { echo "no target $target; $kUsage" >&2; exit 2; }
done
if ! command -v clang++ >/dev/null; then
    echo "fuzz.sh: no clang++ (Debian: apt-get install clang libclang-rt-14-dev)" >&2
    exit 1
fi

readonly kSanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCRATEFALL_FUZZ=ON \
    -DCRATEFALL_BUILD_TESTS=OFF -DCRATEFALL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$kSanitizers -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz --target make_fuzz_seeds "${kTargets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
# The engine's loaders leak on some refused inputs; that is theirs, not ours.
export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${kTargets[@]}"; do
    corpus=build-fuzz/corpus/$target
    crashes=build-fuzz/crashes/$target
    mkdir -p "$corpus" "$crashes"
    [[ -d fuzz/corpus/$target ]] && cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
    for seed in ${kMediaSeeds[$target]:-}; do
        cp -n "media/$seed" "$corpus/" 2>/dev/null || true
    done
    echo "=== fuzz_$target for $seconds s"
    if ! build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" \
        -timeout="$kSecondsPerInput" -rss_limit_mb="$kMemoryLimitMiB" \
        -malloc_limit_mb="$kMemoryLimitMiB" \
        -max_len="${kMaxLen[$target]:-65536}" -artifact_prefix="$crashes/" \
        -print_final_stats=1 "$corpus" \
        2>"build-fuzz/fuzz_$target.log"; then
        tail -n 40 "build-fuzz/fuzz_$target.log" >&2
        echo "=== fuzz_$target FAILED: inputs in $crashes" >&2
        status=1
    else
        grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ +DONE)' \
            "build-fuzz/fuzz_$target.log" || true
    fi
done
exit "$status"
