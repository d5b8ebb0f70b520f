#!/usr/bin/env bash
# Cross-builds the Windows zel-select.exe and its tests with MinGW-w64 (warnings are errors, the
# Release build that scripts/build-windows.sh ships) and runs them under Wine: the unit tests of
# the parts that stand alone, and the command-line program end to end against Steam trees with a
# fake Steam.exe. Qt for Windows is not in Debian: the program is built without its window.
# Usage: scripts/test-windows.sh [build directory, default build-wine]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build=${1:-build-wine}
jobs=$(nproc)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZEL_WINDOW=OFF -DZEL_WERROR=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
