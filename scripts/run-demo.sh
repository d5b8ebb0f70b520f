#!/usr/bin/env bash
# Copies the demo Steam tree to a scratch place and runs zel-select in it.
# Usage: scripts/run-demo.sh path/to/zel-select [options...]
set -euo pipefail
binary=$(realpath "$1")
shift
root=$(dirname "$0")/..
scratch=$(realpath "$(dirname "$binary")/../demo")
rm -rf "$scratch"
mkdir -p "$scratch"
cp -a "$root/examples/demo/." "$scratch/"
cd "$scratch/Steam/tools/zel-select"
echo "\$ zel-select $*   (in $PWD)"
"$binary" "$@"
