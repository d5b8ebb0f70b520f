#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test:
# first the layout check (scripts/check-format.sh) and a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows program cross-built with
# MinGW-w64 and tested under Wine (scripts/test-windows.sh). Ends with the time of each step.
# Usage: scripts/test.sh [normal|sanitize|windows]   (default: all three)
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}
case "$mode" in
all | normal | sanitize | windows) ;;
*) echo "usage: scripts/test.sh [normal|sanitize|windows]" >&2; exit 2 ;;
esac
jobs=$(nproc)

# The time each step took, printed at the end, also when a step fails.
start=$(date +%s)
steps=()
running=""
clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
timed() { printf '%-28s %s' "$1" "$(clock "$2")"; }
summary() {
    [ -n "$running" ] && steps[running]="$(timed "$running_name" $(($(date +%s) - running_begun))) (failed)"
    [ ${#steps[@]} -eq 0 ] && return
    echo "test.sh: minutes:seconds of each step"
    printf '  %s\n' "${steps[@]}" "$(timed all $(($(date +%s) - start)))"
}
trap summary EXIT
step() {
    running_name=$1 running_begun=$(date +%s) running=${#steps[@]}
    shift
    steps+=("")
    echo "test.sh: [$(clock $((running_begun - start)))] $running_name"
    "$@"
    steps[running]=$(timed "$running_name" $(($(date +%s) - running_begun)))
    running=""
}

step "installing what is missing" scripts/install-deps.sh test

# Qt for Windows takes several minutes to build on a machine that has none yet: when the Windows
# tests come last, it is built meanwhile. Its configure, mostly one process at a time, shares the
# cores with the format check and the normal build at this script's priority (at the lowest it
# got next to nothing beside the builds); its compiling runs at the lowest, in what the other
# builds and tests leave idle.
qt_build=""
if [ "$mode" = all ] && ! scripts/build-qt-windows.sh --built; then
    mkdir -p build-wine
    echo "test.sh: building Qt for Windows in the background; log: build-wine/build-qt-windows.log"
    scripts/build-qt-windows.sh --nice-compile >build-wine/build-qt-windows.log 2>&1 &
    qt_build=$!
fi
wait_for_qt() {
    if ! wait "$qt_build"; then
        tail -20 build-wine/build-qt-windows.log >&2
        echo "test.sh: Qt for Windows could not be built; the log is build-wine/build-qt-windows.log" >&2
        exit 1
    fi
    local qt
    qt=$(sed -n 's/^build-qt-windows: \[[0-9]* s\] done: .* in \([0-9]*\) s (\(.*\))$/\1 \2/p' \
        build-wine/build-qt-windows.log)
    if [ -n "$qt" ]; then steps+=("$(timed "  Qt for Windows" "${qt%% *}") (${qt#* })"); fi
}
windows() {
    local status=0 tests
    scripts/test-windows.sh 2>&1 | tee build-wine/test-windows.log || status=$?
    tests=$(sed -n 's/^Total Test time (real) = *\([0-9]*\).*/\1/p' build-wine/test-windows.log | tail -1)
    if [ -n "$tests" ]; then steps+=("$(timed "  of which the tests" "$tests")"); fi
    return "$status"
}
normal_build() {
    cmake -S . -B build-test -DZEL_WERROR=ON
    cmake --build build-test -j"$jobs"
}
sanitizer_build() {
    cmake -S . -B build-asan -DZEL_WERROR=ON -DZEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
    cmake --build build-asan -j"$jobs"
}

if [ "$mode" = all ] || [ "$mode" = normal ]; then
    step "format check" scripts/check-format.sh
    step "normal build" normal_build
    step "normal tests" ctest --test-dir build-test --output-on-failure -j"$jobs"
fi
if [ "$mode" = all ] || [ "$mode" = sanitize ]; then
    step "sanitizer build" sanitizer_build
    # The package test installs the program system-wide: once, from the normal build, is enough.
    step "sanitizer tests" ctest --test-dir build-asan --output-on-failure -j"$jobs" -E package_install
fi
if [ "$mode" = all ] || [ "$mode" = windows ]; then
    if [ -n "$qt_build" ]; then step "waiting for Qt for Windows" wait_for_qt; fi
    mkdir -p build-wine
    step "Windows build and tests" windows
fi
