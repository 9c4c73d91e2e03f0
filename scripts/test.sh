#!/usr/bin/env bash
# Builds everything and runs the whole test suite, window tests included.
# CRATEFALL_WERROR=ON makes compiler warnings errors. Exit status: the suite's.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake --preset default -DCRATEFALL_WERROR="${CRATEFALL_WERROR:-OFF}"
cmake --build --preset default
ctest --preset default --output-on-failure --parallel "$(nproc)"
