#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 against a static Qt for Windows (built first
# by scripts/build-qt-windows.sh when this machine has none yet), each one file that needs no DLL
# beyond Windows' own:
#   zel-select-window.exe  the window, for Explorer and shortcuts (no console window)
#   zel-select.exe         the command line, for cmd and PowerShell (the window too, with -g)
# and packs them with scripts/pack-windows.sh, with a short guide for Windows users (README.txt)
# and the GNU GPL version 3 (LICENSE.txt), into <build>/zel-select-<version>-windows-x64.zip and
# the installer <build>/zel-select-<version>-x64.msi, and writes the SHA-256 of both into
# <build>/zel-select-<version>-x64.sha256.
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
scripts/pack-windows.sh "$build/src" "$version" "$build"
