#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests with MinGW-w64 (warnings are errors, the
# Release build that scripts/build-windows.sh ships) against a static Qt for Windows, built first
# by scripts/build-qt-windows.sh when this machine has none yet (about 9 minutes on 2 cores: see docs/DEVELOPING.md),
# and runs them under Wine: the unit tests of the parts that stand alone, the command-line
# program end to end against Steam trees with a fake Steam.exe, and the window on an X server
# (Xvfb), driven by keys.
# Usage: scripts/test-windows.sh [build directory, default build-wine]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
build=${1:-build-wine}
jobs=$(nproc)
if ! qt=$(scripts/build-qt-windows.sh | tail -1) || [ -z "$qt" ]; then
    echo "test-windows: Qt for Windows could not be built (scripts/build-qt-windows.sh), so the" \
        "Windows window cannot be tested" >&2
    exit 1
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZEL_QT_WINDOWS="$qt" -DZEL_WINDOW=ON -DZEL_WERROR=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
