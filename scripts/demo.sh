#!/usr/bin/env bash
# Installs what is missing, builds zel-select and runs it on the demo Steam tree.
# Usage: scripts/demo.sh [zel-select options]   (default: -l)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
# The build's progress goes to standard error, so that standard output holds only what
# zel-select prints.
echo "demo: building zel-select in build/ (the first build takes a few minutes)" >&2
cmake -S . -B build -DZEL_BUILD_TESTS=OFF >&2
cmake --build build -j"$(nproc)" >&2
echo "demo: running zel-select on a fresh copy of examples/demo" >&2
[ $# -eq 0 ] && set -- -l
exec scripts/run-demo.sh build/src/zel-select "$@"
