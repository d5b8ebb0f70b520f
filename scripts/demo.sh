#!/usr/bin/env bash
# Installs what is missing, builds zel-select and runs it on the demo Steam tree.
# Usage: scripts/demo.sh [zel-select options]   (default: -l)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake -S . -B build -DZEL_BUILD_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
[ $# -eq 0 ] && set -- -l
exec scripts/run-demo.sh build/src/zel-select "$@"
