#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test.
# Usage: scripts/test.sh [sanitize]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
if [ "${1:-}" = sanitize ]; then
    build=build-asan
    cmake -S . -B $build -DZEL_WERROR=ON -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
    build=build-test
    cmake -S . -B $build -DZEL_WERROR=ON
fi
cmake --build $build -j"$(nproc)"
ctest --test-dir $build --output-on-failure -j"$(nproc)"
