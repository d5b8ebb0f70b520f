#!/usr/bin/env bash
# Builds the cache reader benchmark in release mode and runs it once: it writes large
# generated caches into a temporary directory, reports the figures, and removes them.
# ZEL_BENCH_BUILD names the build directory (build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZEL_BENCH_BUILD:-build-bench}
scripts/install-deps.sh bench
cmake -S . -B "$build" -DZEL_BUILD_BENCH=ON -DZEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target binvdf_bench -j"$(nproc)" >/dev/null
exec "$build/bench/binvdf_bench" "$@"
