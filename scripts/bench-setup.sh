# Sourced by the end-to-end benchmarks: builds zel-select and binvdf_bench in release mode
# (ZEL_BENCH_BUILD names the build directory, build-bench by default) and sets `binary`, `bench`
# and `scratch`, a temporary directory removed when the script ends.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${ZEL_BENCH_BUILD:-build-bench}
scripts/install-deps.sh bench
cmake -S . -B "$build" -DZEL_BUILD_BENCH=ON -DZEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target binvdf_bench zel-select -j"$(nproc)" >/dev/null
binary=$(realpath "$build/src/zel-select")
bench=$(realpath "$build/bench/binvdf_bench")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
