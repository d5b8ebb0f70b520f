#!/usr/bin/env bash
# Times the window's "Find a game" field at each keystroke (bench/keystroke_bench, on Qt's
# offscreen platform) on the Steam tree of bench-locate.sh (20 shares of 3,000 licences each,
# the large generated caches), in both layouts: from the key event to the list of matches
# painted while the 20 names of bench-finder.sh are typed, beside `find` alone for the same texts.
# ZEL_BENCH_BUILD names the build directory (build-bench).
set -euo pipefail
source "$(dirname "$0")/bench-setup.sh"
cmake --build "$build" --target keystroke_bench -j"$(nproc)" >/dev/null
typist=$(realpath "$build/bench/keystroke_bench")

generated_steam_tree
cd "$steam/zel/select"
"$binary" -l >/dev/null  # writes the settings that the bench then reads
export QT_QPA_PLATFORM=offscreen

for layout in "v39 v27 older" "v40 v29 newer"; do
    set -- $layout
    cp "$caches/packageinfo_$1.vdf" "$appcache/packageinfo.vdf"
    cp "$caches/appinfo_$2.vdf" "$appcache/appinfo.vdf"
    echo "$3 layouts:"
    "$typist" 2> >(grep -v propagateSizeHints >&2)
done
