#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test:
# first the layout check (scripts/check-format.sh) and a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows program cross-built with
# MinGW-w64 and tested under Wine (scripts/test-windows.sh).
# Usage: scripts/test.sh [normal|sanitize|windows]   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)
mode=${1:-all}
case "$mode" in
all | normal | sanitize | windows) ;;
*) echo "usage: scripts/test.sh [normal|sanitize|windows]" >&2; exit 2 ;;
esac

# Qt for Windows takes about 25 minutes to build on a machine that has none yet: when
# the Windows tests come last, it is built meanwhile, at the lowest priority, so that it takes
# mostly the time the other builds' tests leave idle.
if [ "$mode" = all ] && ! scripts/build-qt-windows.sh --built; then
    mkdir -p build-wine
    echo "Building Qt for Windows in the background; log: build-wine/build-qt-windows.log"
    nice -n 19 scripts/build-qt-windows.sh >build-wine/build-qt-windows.log 2>&1 &
fi

if [ "$mode" = all ] || [ "$mode" = normal ]; then
    scripts/check-format.sh
    cmake -S . -B build-test -DZEL_WERROR=ON
    cmake --build build-test -j"$jobs"
    ctest --test-dir build-test --output-on-failure -j"$jobs"
fi
if [ "$mode" = all ] || [ "$mode" = sanitize ]; then
    cmake -S . -B build-asan -DZEL_WERROR=ON -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    cmake --build build-asan -j"$jobs"
    # The package test installs the program system-wide: once, from the normal build, is enough.
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -E package_install
fi
if [ "$mode" = all ] || [ "$mode" = windows ]; then
    scripts/test-windows.sh
fi
