#!/usr/bin/env bash
# Bad input: the real program on a private Xvfb server, started in a run folder whose media or
# cache file a user has damaged. Every row expects the same of the program: it runs, the
# caption shows the frame rate, Escape ends it with exit code 0. Each row also names what
# becomes of "pmap.pmap": created, unchanged (never rewritten) or absent.
# usage: bad_input_test.sh ROW PROGRAM XWINDOW MEDIA_DIR      (rows: see the case below)
set -euo pipefail

readonly kSettleSeconds=3           # frames the program must survive before Escape
readonly kHugeCacheSize=256M
readonly kMaxBytesReadForHuge=$((64 * 1024 * 1024)) # the media are well under 1 MiB
readonly kNobody=65534

row=${1:?row}
program=$(realpath "${2:?program}")
xwindow=$(realpath "${3:?xwindow helper}")
media=$(realpath "${4:?media folder}")

source "$(dirname "$0")/window_lib.sh"

[[ -f $media/level.x ]] || { echo "no level.x in $media: nothing to cache"; exit $kSkip; }

# A folder under the run folder holding a copy of the media.
media_folder() {
    mkdir "$run_dir/$1"
    cp "$media"/* "$run_dir/$1"/
    echo "$run_dir/$1"
}

# A closed cube in the engine's text mesh format: a valid level of another shape.
write_cube_level() {
    cat >"$1" <<'EOF'
xof 0303txt 0032
Mesh Cube {
  8;
  -10.0;-10.0;-10.0;, 10.0;-10.0;-10.0;, 10.0;10.0;-10.0;, -10.0;10.0;-10.0;,
  -10.0;-10.0;10.0;, 10.0;-10.0;10.0;, 10.0;10.0;10.0;, -10.0;10.0;10.0;;
  12;
  3;0,2,1;, 3;0,3,2;, 3;4,5,6;, 3;4,6,7;, 3;0,1,5;, 3;0,5,4;,
  3;3,6,2;, 3;3,7,6;, 3;0,4,7;, 3;0,7,3;, 3;1,2,6;, 3;1,6,5;;
}
EOF
}

# Runs the program once in folder $1 so that it writes the pmap of that folder's level.
cache_of() {
    local back=$PWD
    cd "$1"
    run_once
    [[ -s pmap.pmap ]] || fail "no pmap.pmap written in $1"
    cd "$back"
}

# One row: the program in the current folder survives, shows its frame rate, exits with 0.
survive() {
    start_program "$kSettleSeconds"
    kill -0 "$program_pid" 2>/dev/null || fail "it died after $kSettleSeconds s"
    "$@"
    escape_and_expect_exit_zero
}

expect_created() { [[ -f pmap.pmap && -s pmap.pmap ]] || fail "no pmap.pmap written"; }
expect_absent() { [[ ! -e pmap.pmap ]] || fail "pmap.pmap appeared: $(ls -ld pmap.pmap)"; }
expect_unchanged() {
    [[ -f pmap.pmap ]] || fail "pmap.pmap is gone"
    [[ $(file_state pmap.pmap) == "$1" ]] || fail "pmap.pmap changed: $1 -> $(file_state pmap.pmap)"
}

# Reads of a file as large as the huge cache must not happen: the bytes the process read.
expect_little_read() {
    local read
    read=$(awk '$1 == "rchar:" { print $2 }' "/proc/$program_pid/io")
    ((read < kMaxBytesReadForHuge)) || fail "the program read $read bytes"
}

# Runs the row in a folder the program's user cannot write to. Root ignores permissions, so
# as root the program runs as an unprivileged user on a server that lets any user connect.
survive_read_only() {
    local folder=$1
    if ((EUID == 0)); then
        command -v setpriv >/dev/null || { echo "no setpriv to drop root"; exit $kSkip; }
        program_prefix=(setpriv --reuid=$kNobody --regid=$kNobody --clear-groups)
        chmod 755 "$run_dir" "$folder"
        chmod 644 "$folder"/*
        start_xvfb -ac
    else
        chmod a-w "$folder"
        start_xvfb
    fi
    if "${program_prefix[@]}" touch "$folder/.probe" 2>/dev/null; then
        fail "the run folder is writable for the program's user: the row would prove nothing"
    fi
    survive true
}

case $row in
pmap-absent)
    cd "$(media_folder run)"
    start_xvfb
    survive true
    expect_created
    ;;
pmap-empty | pmap-truncated | pmap-flipped | pmap-random | pmap-huge | pmap-foreign)
    cd "$(media_folder run)"
    start_xvfb
    case $row in
    pmap-empty) : >pmap.pmap ;;
    pmap-truncated)
        cache_of "$PWD"
        size=$(stat -c %s pmap.pmap)
        truncate -s $((size / 2)) pmap.pmap
        ;;
    pmap-flipped)
        cache_of "$PWD"
        # Inverts a header byte (the resolution) and a run of cell bits.
        perl -0777 -pi -e \
            'for my $at (9, 2000 .. 2007) { substr($_, $at, 1) = ~substr($_, $at, 1) }' pmap.pmap
        ;;
    pmap-random)
        cache_of "$PWD"
        size=$(stat -c %s pmap.pmap)
        head -c "$size" /dev/urandom >pmap.pmap
        ;;
    pmap-huge) truncate -s "$kHugeCacheSize" pmap.pmap ;;
    pmap-foreign)
        other=$(media_folder other)
        write_cube_level "$other/level.x"
        cache_of "$other"
        cp "$other/pmap.pmap" pmap.pmap
        ;;
    esac
    before=$(file_state pmap.pmap)
    if [[ $row == pmap-huge ]]; then survive expect_little_read; else survive true; fi
    expect_unchanged "$before"
    ;;
pmap-folder)
    cd "$(media_folder run)"
    mkdir pmap.pmap
    start_xvfb
    survive true
    [[ -d pmap.pmap && -z $(ls -A pmap.pmap) ]] || fail "the folder pmap.pmap was changed"
    ;;
read-only-folder)
    folder=$(media_folder run)
    cd "$folder"
    survive_read_only "$folder"
    expect_absent
    ;;
missing-level.x | missing-wall.bmp | missing-ground.jpg | missing-box.jpg)
    cd "$(media_folder run)"
    rm "${row#missing-}"
    start_xvfb
    survive true
    # Without a level there is nothing to cache; every other file leaves the level whole.
    if [[ $row == missing-level.x ]]; then expect_absent; else expect_created; fi
    ;;
level-random | level-empty)
    cd "$(media_folder run)"
    size=$(stat -c %s level.x)
    if [[ $row == level-random ]]; then head -c "$size" /dev/urandom >level.x; else : >level.x; fi
    start_xvfb
    survive true
    expect_absent
    ;;
level-other-shape)
    # The old level's cache stays, and the new level refuses it as made for another mesh.
    cd "$(media_folder run)"
    start_xvfb
    cache_of "$PWD"
    write_cube_level level.x
    before=$(file_state pmap.pmap)
    survive true
    expect_unchanged "$before"
    ;;
*)
    fail "unknown row $row"
    ;;
esac
echo "PASS: $row"
