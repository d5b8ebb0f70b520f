#!/usr/bin/env bash
# Times zel-select from its start to its window shown (the first frame painted, on Qt's offscreen
# platform) on a Steam tree with 20 shares (3,000 licences each) and the large generated caches
# (150,000 apps), in both layouts: medians of 15 runs taken in turns in one run, with the time
# until the run had ended beside each (the window is closed once it shows). The game search reads
# the caches only once the window shows, so the window should show as soon as it did before.
# ZEL_BENCH_BUILD names the build directory (build-bench); ZEL_BENCH_BEFORE may name another
# zel-select (an older build) to time in the same runs, with the ratio of the two.
set -euo pipefail
source "$(dirname "$0")/bench-setup.sh"
cmake --build "$build" --target window_start_bench window_shown_hook -j"$(nproc)" >/dev/null
timer=$(realpath "$build/bench/window_start_bench")
hook=$(realpath "$build/bench/libwindow_shown_hook.so")

generated_steam_tree
cd "$steam/zel/select"
# The first run writes the settings file; the timed runs then all start alike.
"$binary" -l >/dev/null
export QT_QPA_PLATFORM=offscreen

for layout in "v39 v27 older" "v40 v29 newer"; do
    set -- $layout
    cp "$caches/packageinfo_$1.vdf" "$appcache/packageinfo.vdf"
    cp "$caches/appinfo_$2.vdf" "$appcache/appinfo.vdf"
    before=()
    [ -n "${ZEL_BENCH_BEFORE:-}" ] && before=(-- "$ZEL_BENCH_BEFORE" -g)
    {
        read -r shown_ms ended_ms
        read -r before_shown_ms before_ended_ms || true
    } < <("$timer" 15 "$hook" -- "$binary" -g "${before[@]}" 2> >(grep -v propagateSizeHints >&2))
    awk -v layout="$3" -v s="$shown_ms" -v e="$ended_ms" -v bs="${before_shown_ms:-}" -v be="${before_ended_ms:-}" \
        -v app="$(stat -c %s "$appcache/appinfo.vdf")" 'BEGIN {
        printf "%s layouts (app cache %.1f MB):\n", layout, app / 1e6
        printf "  zel-select -g: window shown after %.1f ms, run ended after %.1f ms\n", s, e
        if (bs != "")
            printf "  the other zel-select -g: window shown after %.1f ms (this one takes %.3fx its time), run ended after %.1f ms\n", bs, s / bs, be
    }'
done
