#!/usr/bin/env bash
# Cross-builds the Windows zel-select.exe with MinGW-w64 (statically linked: one file to copy)
# and packs it with the README, the copyright notice and the licence (GPL version 3) into
# <build>/zel-select-<version>-windows-x64.zip. Qt for Windows is not in Debian, so this
# program has the command line only; see the README for building the window on Windows.
# Usage: scripts/build-windows.sh [build directory, default build-windows]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
build=${1:-build-windows}
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZEL_WINDOW=OFF -DZEL_BUILD_TESTS=OFF -DZEL_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target zel-select >/dev/null

version=$(sed -n 's/^project(zel-select VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=zel-select-$version-windows-x64
rm -rf "${build:?}/$name" "$build/$name.zip"
mkdir -p "$build/$name"
x86_64-w64-mingw32-strip -o "$build/$name/zel-select.exe" "$build/src/zel-select.exe"
# Text files with the line ends that Windows editors expect.
sed 's/$/\r/' README.md > "$build/$name/README.md"
sed 's/$/\r/' packaging/copyright > "$build/$name/COPYRIGHT.txt"
sed 's/$/\r/' LICENSE > "$build/$name/LICENSE.txt"
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "$build/$name.zip"
