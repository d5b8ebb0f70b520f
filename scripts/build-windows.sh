#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 against a static Qt for Windows (built first
# by scripts/build-qt-windows.sh when this machine has none yet), each one file that needs no DLL
# beyond Windows' own, and packs them into <build>/zel-select-<version>-windows-x64.zip:
#   zel-select-window.exe  the window, for Explorer and shortcuts (no console window)
#   zel-select.exe         the command line, for cmd and PowerShell (the window too, with -g)
#   README.txt             a short guide for Windows users; LICENSE.txt, the GNU GPL version 3
# Usage: scripts/build-windows.sh [build directory, default build-windows]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh windows
build=${1:-build-windows}
if ! qt=$(scripts/build-qt-windows.sh | tail -1) || [ -z "$qt" ]; then
    echo "build-windows: Qt for Windows could not be built (scripts/build-qt-windows.sh)" >&2
    exit 1
fi
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DZEL_QT_WINDOWS="$qt" -DZEL_WINDOW=ON -DZEL_BUILD_TESTS=OFF -DZEL_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target zel-select zel-select-window >/dev/null

version=$(sed -n 's/^project(zel-select VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=zel-select-$version-windows-x64
rm -rf "${build:?}/$name" "$build/$name.zip"
mkdir -p "$build/$name"
for program in zel-select zel-select-window; do
    x86_64-w64-mingw32-strip -o "$build/$name/$program.exe" "$build/src/$program.exe"
done
# Text files with the line ends that Windows editors expect.
sed 's/$/\r/' packaging/windows/README.txt >"$build/$name/README.txt"
sed 's/$/\r/' LICENSE >"$build/$name/LICENSE.txt"
(cd "$build" && cmake -E tar cf "$name.zip" --format=zip "$name")
echo "$build/$name.zip"
