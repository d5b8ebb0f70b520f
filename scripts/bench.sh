#!/usr/bin/env bash
# Builds the cache reader benchmark in release mode and runs it once: it writes large
# generated caches into a temporary directory, reports the figures, and removes them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench
cmake -S . -B build-bench -DZEL_BUILD_BENCH=ON -DZEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target binvdf_bench -j"$(nproc)" >/dev/null
exec build-bench/bench/binvdf_bench "$@"
