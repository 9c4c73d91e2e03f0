#!/usr/bin/env bash
# Bad input: the real program on a private Xvfb server, started in a run folder whose media or
# cache file a user has damaged or crafted. Every row expects the same of the program: it
# runs, the caption shows the frame rate, Escape ends it with exit code 0, nothing appears on
# standard output and no media file changes. Each row also names what becomes of "pmap.pmap"
# (created, unchanged or absent, and never a temporary file left beside it) and, where a file
# is refused, that standard error names it in one line.
# usage: bad_input_test.sh ROW PROGRAM XWINDOW MEDIA_DIR CRAFT_MEDIA   (rows: see the case below)
# CRAFT_MEDIA writes the crafted files (craft_media KIND FILE [MAX_BYTES]).
set -euo pipefail

readonly kSettleSeconds=3           # frames the program must survive before Escape
readonly kHugeCacheSize=256M
readonly kMaxBytesReadForHuge=$((64 * 1024 * 1024)) # the media are well under 1 MiB
readonly kNobody=65534
readonly kMediaFiles=(level.x wall.bmp ground.jpg box.jpg)
readonly kFileSizeLimitKiB=1         # far below the level's pmap of about 4 KiB

row=${1:?row}
program=$(realpath "${2:?program}")
xwindow=$(realpath "${3:?xwindow helper}")
media=$(realpath "${4:?media folder}")
craft_media=$(realpath "${5:?crafted media writer}")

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

# The cube level with one fault a text editor can make: bad-index, absurd-count, malformed.
write_faulty_level() {
    write_cube_level "$1"
    case $2 in
    bad-index) sed -i 's/3;1,6,5;;/3;1,6,99999;;/' "$1" ;;
    absurd-count) sed -i 's/^  8;$/  2000000000;/' "$1" ;;
    # More texture coordinates than vertices, and the mesh's block left open.
    malformed) sed -i 's/^}$/  MeshTextureCoords { 5000; 0.0;0.0;, 1.0;0.0;, 0.0;1.0;; }/' "$1" ;;
    esac
}

# Rewrites the height and width in the frame header of JPEG file $1 to $2 and $3.
set_jpeg_dimensions() {
    perl -0777 -pi -e '
        my $at = 2;
        while (1) {
            my ($ff, $marker, $length) = unpack("x$at C C n", $_);
            die "no JPEG frame header\n" unless defined $length && $ff == 0xFF;
            last if $marker >= 0xC0 && $marker <= 0xC2;
            $at += 2 + $length;
        }
        substr($_, $at + 5, 4) = pack("n n", '"$2"', '"$3"');' "$1"
}

# Runs the program once in folder $1 so that it writes the pmap of that folder's level.
cache_of() {
    local back=$PWD
    cd "$1"
    run_once
    [[ -s pmap.pmap ]] || fail "no pmap.pmap written in $1"
    cd "$back"
}

# What the media files are: content and kind; compared before and after a row.
media_state() {
    local name
    for name in "${kMediaFiles[@]}"; do
        if [[ -f $name ]]; then
            echo "$name $(sha256sum <"$name")"
        else
            echo "$name $(stat -c %F "$name" 2>/dev/null || echo absent)"
        fi
    done
}

# One row: the program in the current folder survives, shows its frame rate, exits with 0,
# prints nothing on stdout, changes no media file and leaves no temporary file.
survive() {
    local media_before
    media_before=$(media_state)
    start_program "$kSettleSeconds"
    kill -0 "$program_pid" 2>/dev/null || fail "it died after $kSettleSeconds s"
    "$@"
    escape_and_expect_exit_zero
    [[ ! -s $run_dir/.stdout ]] || fail "printed on stdout: $(head -c 2000 "$run_dir/.stdout")"
    [[ $(media_state) == "$media_before" ]] || fail "a media file changed: $(media_state)"
    if compgen -G "pmap.pmap.*" >/dev/null; then fail "left behind: $(ls pmap.pmap.*)"; fi
}

# Standard error names file $1 in exactly one line, which also says $2 when given.
expect_said() {
    local lines
    lines=$(grep -c -F "cratefall: $1:" "$run_dir/.stderr" || true)
    ((lines == 1)) || fail "stderr names $1 in $lines lines: $(cat "$run_dir/.stderr")"
    [[ -z ${2:-} ]] || grep -F "cratefall: $1:" "$run_dir/.stderr" | grep -q -F "$2" \
        || fail "stderr does not say \"$2\" about $1: $(cat "$run_dir/.stderr")"
}

# A refused cache: named once on stderr, with the advice to delete it.
expect_cache_refused() { expect_said pmap.pmap "delete the file"; }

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
pmap-empty | pmap-truncated | pmap-flipped | pmap-random | pmap-huge | pmap-foreign | pmap-all-solid | pmap-spread-forged)
    # Refused caches stay as they are; the level gets a pmap computed for the run.
    cd "$(media_folder run)"
    start_xvfb
    case $row in
    pmap-empty) : >pmap.pmap ;; # what an interrupted first run used to leave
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
    pmap-all-solid)
        # Every cell solid, with the right fingerprint and a checksum made to match: only
        # the cells' disagreement with the mesh gives it away.
        cache_of "$PWD"
        "$craft_media" pmap-all-solid pmap.pmap
        ;;
    pmap-spread-forged)
        # Every cell solid but the 256 that a check of fixed cells would look at.
        cache_of "$PWD"
        "$craft_media" pmap-spread-forged pmap.pmap
        ;;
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
    expect_cache_refused
    ;;
pmap-dangling-link)
    # A symbolic link to nowhere by that name: the cache cannot be put in place, and one line
    # says so; the link stays as it was.
    cd "$(media_folder run)"
    ln -s nowhere/pmap.pmap pmap.pmap
    start_xvfb
    survive true
    [[ -L pmap.pmap && $(readlink pmap.pmap) == nowhere/pmap.pmap ]] || fail "the link was changed"
    expect_said pmap.pmap "cannot be written"
    ;;
pmap-folder | pmap-fifo)
    # No regular file by that name: refused without being opened for long, left as it is.
    cd "$(media_folder run)"
    if [[ $row == pmap-folder ]]; then mkdir pmap.pmap; else mkfifo pmap.pmap; fi
    start_xvfb
    survive true
    if [[ $row == pmap-folder ]]; then
        [[ -d pmap.pmap && -z $(ls -A pmap.pmap) ]] || fail "the folder pmap.pmap was changed"
    else
        [[ -p pmap.pmap ]] || fail "the named pipe pmap.pmap was replaced"
    fi
    expect_cache_refused
    ;;
read-only-folder)
    folder=$(media_folder run)
    cd "$folder"
    survive_read_only "$folder"
    expect_absent
    expect_said pmap.pmap "cannot be created"
    ;;
cache-write-fails)
    # A file-size limit makes the pmap's write fail part way, as a full disk does. The kernel
    # signals a write over the limit; ignored (as the shell leaves it for the program), the
    # write fails with an error instead, as on a full disk.
    cd "$(media_folder run)"
    program_prefix=(bash -c "ulimit -f $kFileSizeLimitKiB; trap '' XFSZ; exec \"\$0\"")
    start_xvfb
    survive true
    expect_absent
    expect_said pmap.pmap "cannot be written"
    ;;
missing-level.x | missing-wall.bmp | missing-ground.jpg | missing-box.jpg)
    cd "$(media_folder run)"
    name=${row#missing-}
    rm "$name"
    start_xvfb
    survive true
    expect_said "$name" "is missing (looked for in $(pwd -P))"
    # Without a level there is nothing to cache; every other file leaves the level whole.
    if [[ $name == level.x ]]; then expect_absent; else expect_created; fi
    ;;
level-random | level-empty | level-bad-index | level-absurd-count | level-malformed)
    cd "$(media_folder run)"
    case $row in
    level-random) head -c "$(stat -c %s level.x)" /dev/urandom >level.x ;;
    level-empty) : >level.x ;;
    *) write_faulty_level level.x "${row#level-}" ;;
    esac
    start_xvfb
    survive true
    expect_said level.x "refused"
    expect_absent
    ;;
level-faceless-materials | level-named-frames | level-unmatched-references | level-long-word)
    # Levels that pass every count yet cost the engine's loader minutes or gigabytes.
    cd "$(media_folder run)"
    "$craft_media" "$row.x" level.x
    start_xvfb
    survive true
    expect_said level.x "refused"
    expect_absent
    ;;
level-at-the-bounds)
    # A level at every bound of the gate at once loads, and its pmap is written.
    cd "$(media_folder run)"
    "$craft_media" "$row.x" level.x
    start_xvfb
    survive true
    expect_created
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
    expect_cache_refused
    ;;
wall-huge | ground-enormous | box-damaged)
    # Images whose header declares more than the file holds or than a texture may be: the
    # surface is drawn untextured, the level whole.
    cd "$(media_folder run)"
    case $row in
    wall-huge) perl -0777 -pi -e 'substr($_, 18, 8) = pack("V V", 100000, 100000)' wall.bmp ;;
    ground-enormous) set_jpeg_dimensions ground.jpg 65000 65000 ;;
    box-damaged) truncate -s $(($(stat -c %s box.jpg) / 2)) box.jpg ;;
    esac
    case $row in
    wall-huge) name=wall.bmp ;;
    ground-enormous) name=ground.jpg ;;
    box-damaged) name=box.jpg ;;
    esac
    start_xvfb
    survive true
    expect_said "$name" "refused"
    expect_created
    ;;
wall-long-zlib | wall-ztxt)
    # PNG images crafted to cost the engine's loader minutes: a 32 MiB file whose image data
    # goes on for 32 GiB after its rows, and one of 1100 text chunks that inflate to 8 MB
    # each. The gate decodes the small image and no more; the wall is textured.
    cd "$(media_folder run)"
    "$craft_media" "$row.png" wall.bmp $((32 << 20))
    start_xvfb
    survive true
    if grep -q -F "cratefall: wall.bmp:" "$run_dir/.stderr"; then
        fail "wall.bmp was refused: $(cat "$run_dir/.stderr")"
    fi
    expect_created
    ;;
signal-TERM | signal-INT | signal-HUP)
    # A stop signal after the first frames ends the program as Escape does: exit code 0.
    cd "$(media_folder run)"
    start_xvfb
    start_program 1
    kill -s "${row#signal-}" "$program_pid"
    expect_exit_zero "SIG${row#signal-}"
    expect_created
    if compgen -G "pmap.pmap.*" >/dev/null; then fail "left behind: $(ls pmap.pmap.*)"; fi
    ;;
signal-during-start-up)
    # SIGTERM again and again from the moment the program starts, through the level's pmap
    # and its cache write: it still exits with 0, the cache whole and no temporary file.
    cd "$(media_folder run)"
    start_xvfb
    "$program" >"$run_dir/.stdout" 2>"$run_dir/.stderr" &
    program_pid=$!
    # From the moment the program (not the shell that starts it) catches SIGTERM, bit 15 of
    # its caught signals: before that it is not yet running its own code.
    for _ in $(seq 500); do
        caught=""
        if [[ $(readlink "/proc/$program_pid/exe" 2>/dev/null) == "$program" ]]; then
            caught=$(awk '$1 == "SigCgt:" { print $2 }' "/proc/$program_pid/status" 2>/dev/null || true)
        fi
        [[ -n $caught ]] && (((16#$caught >> 14) & 1)) && break
        sleep 0.002
    done
    for _ in $(seq 200); do
        kill -s TERM "$program_pid" 2>/dev/null || break
        sleep 0.01
    done
    expect_exit_zero "SIGTERM during start-up"
    if compgen -G "pmap.pmap.*" >/dev/null; then fail "left behind: $(ls pmap.pmap.*)"; fi
    # Whatever cache it left is whole: the next run takes it without a word.
    run_once
    [[ ! -s $run_dir/.stderr ]] || fail "the next run said: $(cat "$run_dir/.stderr")"
    expect_created
    ;;
stderr-closed-pipe)
    # Standard error a pipe nobody reads any more, and a file missing to warn about: the
    # warning's write fails quietly instead of killing the program.
    cd "$(media_folder run)"
    rm box.jpg
    program_prefix=(bash -c 'exec 2> >(exec true); sleep 0.5; exec "$0"')
    start_xvfb
    survive true
    expect_created
    ;;
stderr-closed)
    # Started with standard error closed and a file missing to warn about: the warning must
    # not go into whatever took descriptor 2's number (the X connection, unopened).
    cd "$(media_folder run)"
    rm box.jpg
    program_prefix=(bash -c 'exec 2>&-; exec "$0"')
    start_xvfb
    survive true
    expect_created
    ;;
media-folders | media-fifos)
    # Every media name taken by a folder or a named pipe: nothing is loaded, nothing waits.
    cd "$(media_folder run)"
    for name in "${kMediaFiles[@]}"; do
        rm "$name"
        if [[ $row == media-folders ]]; then mkdir "$name"; else mkfifo "$name"; fi
    done
    start_xvfb
    survive true
    # wall.bmp is asked for only for a level, which there is none of.
    for name in level.x ground.jpg box.jpg; do expect_said "$name" "refused"; done
    expect_absent
    ;;
*)
    fail "unknown row $row"
    ;;
esac
echo "PASS: $row"
