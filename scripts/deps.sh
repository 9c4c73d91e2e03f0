#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Cratefall need, when missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config zlib1g-dev
    # The media gate's image decoders.
    libpng-dev libjpeg62-turbo-dev
    libirrlicht-dev libbullet-dev
    libgtest-dev libgmock-dev
    # Mesa's GL driver comes only as a recommendation of the GL library: name it.
    libgl1-mesa-dri libglx-mesa0
    # The screenshot key reads the frame back through OpenGL: its headers and libraries.
    libgl-dev libopengl-dev
    # The window tests: a virtual X server, input, screenshots, and their helper's headers.
    xvfb xauth xdotool x11-utils imagemagick libx11-dev
    # The fuzzers.
    clang libclang-rt-14-dev
    # The growth plot (bench/plot_growth.sh).
    gnuplot-nox jq
)

installed() {
    [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]
}

missing=()
for package in "${packages[@]}"; do
    installed "$package" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
    exit 0
fi

as_root=()
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "deps.sh: missing packages: ${missing[*]}; run this as root (no sudo here)" >&2
        exit 1
    fi
    as_root=(sudo)
fi
echo "deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
