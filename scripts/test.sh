#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test:
# first a normal build, then one with AddressSanitizer and UndefinedBehaviorSanitizer.
# Usage: scripts/test.sh [normal|sanitize]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
jobs=$(nproc)

if [ "${1:-both}" != sanitize ]; then
    cmake -S . -B build-test -DZEL_WERROR=ON
    cmake --build build-test -j"$jobs"
    ctest --test-dir build-test --output-on-failure -j"$jobs"
fi
if [ "${1:-both}" != normal ]; then
    cmake -S . -B build-asan -DZEL_WERROR=ON -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    cmake --build build-asan -j"$jobs"
    # The package test installs the program system-wide: once, from the normal build, is enough.
    ctest --test-dir build-asan --output-on-failure -j"$jobs" -E package_install
fi
