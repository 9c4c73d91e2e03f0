#!/usr/bin/env bash
# The README's two commands on a machine that has nothing: a minimal Debian 12 made with
# debootstrap, the commit under test cloned into it, then `scripts/run.sh` (headless) and
# `scripts/test.sh` run there as root. Whatever those two need must come from
# scripts/deps.sh, so a missing install step fails here even where the host has the package.
#
# usage: scripts/fresh_machine.sh [COMMIT]    (default HEAD; run as root)
#
# The untouched base system is kept in $CRATEFALL_FRESH_CACHE (default
# /var/cache/cratefall/bookworm) and made anew when it is missing or broken; each run works
# on a copy of it, so nothing one run installs is there for the next. Downloaded packages
# are kept beside it (they are still installed by deps.sh on every run). The Debian mirror
# is the one this machine's apt sources name. The screenshot that run.sh takes is copied to
# build-fresh/cratefall.png. Exit status: non-zero when any step fails.
set -euo pipefail

readonly kSuite=bookworm
readonly kVariant=minbase
readonly kUser=root

cache=${CRATEFALL_FRESH_CACHE:-/var/cache/cratefall/$kSuite}
repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse --verify "${1:-HEAD}^{commit}")

say() { echo "fresh_machine: $*" >&2; }
die() { say "$*"; exit 1; }

((EUID == 0)) || die "debootstrap and chroot need root"

# The URI of the first apt source of this machine that serves `suite` from the main
# component, in either source format. Only plain http(s) URIs are taken.
mirror_for() {
    local suite=$1 file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        awk -v suite="$suite" '
            $1 == "deb" {
                i = 2
                if ($i ~ /^\[/) while ($i !~ /\]$/) i++
                if ($i ~ /^\[/ || $i ~ /\]$/) i++
                if ($(i + 1) == suite) { print $i; exit }
            }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        # Stanzas are separated by blank lines; a stanza names its URIs and suites once.
        awk -v suite="$suite" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") &&
                    (" " components " ") ~ / main /) { split(uris, u, " "); print u[1]; found = 1 }
                types = uris = suites = components = ""
            }
            /^[ \t]*$/ { flush(); if (found) exit; next }
            /^#/ { next }
            tolower($1) == "types:" { $1 = ""; types = $0 }
            tolower($1) == "uris:" { $1 = ""; uris = $0 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }
            tolower($1) == "components:" { $1 = ""; components = $0 }
            END { if (!found) flush() }' "$file"
    done | grep -E -m1 '^https?://[A-Za-z0-9.:/_~%-]+$' || true
}

mirror=$(mirror_for "$kSuite")
[[ -n $mirror ]] || die "no apt source of this machine serves $kSuite (see /etc/apt/sources.list*)"
security=$(mirror_for "$kSuite-security")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap on this machine"
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap \
        >/dev/null || { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive \
        apt-get install -y --no-install-recommends debootstrap >/dev/null; }
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9 # one run at a time builds or copies the base

base=$cache/base
stamp=$cache/base.ok
want="$kSuite $kVariant $mirror"
base_sound() {
    [[ -f $stamp && $(cat "$stamp") == "$want" ]] &&
        chroot "$base" /usr/bin/dpkg-query -W dpkg apt >/dev/null 2>&1 &&
        chroot "$base" /usr/bin/apt-get check -qq >/dev/null 2>&1
}
if ! base_sound; then
    say "making a minimal Debian $kSuite from $mirror in $base"
    rm -rf "$base" "$base.new" "$stamp"
    debootstrap --variant="$kVariant" ${keyring:+--keyring="$keyring"} "$kSuite" "$base.new" \
        "$mirror" >"$cache/debootstrap.log" 2>&1 ||
        { tail -n 20 "$cache/debootstrap.log" >&2; die "debootstrap failed"; }
    # The base stays as debootstrap left it: nothing is installed into it later.
    mv "$base.new" "$base"
    echo "$want" >"$stamp"
fi

root=$(mktemp -d "$cache/run.XXXXXX")
mounted=()
cleanup() {
    local status=$? pid i
    # Whatever still runs inside (a stray Xvfb) holds the mounts.
    for pid in /proc/[0-9]*; do
        [[ $(readlink "$pid/root" 2>/dev/null) == "$root" ]] && kill -9 "${pid#/proc/}" 2>/dev/null
    done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[$i]}" 2>/dev/null || umount -l "${mounted[$i]}" || true
    done
    if findmnt -rn -o TARGET | grep -q -F "$root/"; then
        say "left $root in place: something is still mounted under it"
    else
        rm -rf "$root"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

cp -a "$base/." "$root/"
flock -u 9

mount_in() { # mount_in TARGET MOUNT-ARGUMENTS...
    local target=$root$1
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
}
mount_in /proc -t proc proc
mount_in /dev --bind /dev
mount_in /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mount_in /tmp -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mkdir -p "$cache/archives"
mount_in /var/cache/apt/archives --bind "$cache/archives"

# The machine's network settings, as a new install on this network would have them.
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
{
    echo "deb $mirror $kSuite main"
    echo "deb $mirror $kSuite-updates main"
    [[ -n $security ]] && echo "deb $security $kSuite-security main"
} >"$root/etc/apt/sources.list"
# A mirror frozen at a date serves Release files past their validity: take apt's view of
# that from this machine.
apt-config dump | grep -E '^Acquire::(Check-Valid-Until|Check-Date) ' \
    >"$root/etc/apt/apt.conf.d/99cratefall-host" || true

home=/root
git clone -q --no-local "$repo" "$root$home/cratefall"
git -C "$root$home/cratefall" -c advice.detachedHead=false checkout -q "$commit"
say "commit $(git -C "$repo" log -1 --format='%h %s' "$commit")"

# A clean environment: what a new user's shell would have, plus CI's switches.
in_chroot() {
    chroot "$root" /usr/bin/env -i HOME="$home" USER="$kUser" LANG=C.UTF-8 TERM=dumb \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        CI="${CI:-true}" CRATEFALL_WERROR="${CRATEFALL_WERROR:-ON}" \
        /bin/bash -c "cd $home/cratefall && $1" </dev/null
}

status=0
say "scripts/run.sh (headless)"
SECONDS=0
if in_chroot scripts/run.sh; then
    say "run.sh passed in $SECONDS s"
    mkdir -p "$repo/build-fresh"
    cp "$root$home/cratefall/build/run/cratefall.png" "$repo/build-fresh/cratefall.png" ||
        { say "run.sh left no screenshot"; status=1; }
else
    say "run.sh failed (exit $?) after $SECONDS s"
    status=1
fi
if ((status == 0)); then
    say "scripts/test.sh"
    SECONDS=0
    if in_chroot scripts/test.sh; then
        say "test.sh passed in $SECONDS s"
    else
        say "test.sh failed (exit $?) after $SECONDS s"
        status=1
    fi
fi
exit "$status"
