#!/usr/bin/env bash
# Times the window's game index (bench/game_index_bench) on the Steam tree of bench-locate.sh
# (20 shares of 3,000 licences each, large generated caches), in both layouts: its read next
# to `zel-select -f NAME` on the same tree (medians of 7 runs in turns, in one run), the peak
# memory that the index adds, and its search at each keystroke while 20 names are typed.
# ZEL_BENCH_BUILD names the build directory (build-bench).
set -euo pipefail
source "$(dirname "$0")/bench-setup.sh"
cmake --build "$build" --target game_index_bench -j"$(nproc)" >/dev/null
finder=$(realpath "$build/bench/game_index_bench")

generated_steam_tree
mapfile -t names < "$caches/names.txt"
# One game's name as a person might type it, as bench-locate.sh asks for it.
name=$(printf '%s' "${names[2]}" | tr '[:upper:]' '[:lower:]' | sed 's/ \xe2\x84\xa2//')
cd "$steam/zel/select"
"$binary" -l > /dev/null  # writes the settings that both programs then read

for layout in "v39 v27 older" "v40 v29 newer"; do
    set -- $layout
    cp "$caches/packageinfo_$1.vdf" "$appcache/packageinfo.vdf"
    cp "$caches/appinfo_$2.vdf" "$appcache/appinfo.vdf"
    echo "$3 layouts:"
    rm -f "$scratch/reads"
    {
        read -r name_ms name_kib
        read -r once_ms once_kib
    } < <("$bench" --time 7 -- "$binary" -f "$name" -- "$finder" --once "$scratch/reads")
    read_ms=$(sort -g "$scratch/reads" | sed -n 4p)
    "$finder" --runs 3 | sed 's/^/  /'
    awk -v name="$name" -v n="$name_ms" -v nkib="$name_kib" -v o="$once_ms" -v okib="$once_kib" -v r="$read_ms" 'BEGIN {
        printf "  zel-select -f \"%s\": %.1f ms, peak %.1f MiB\n", name, n, nkib / 1024
        printf "  game_index::read in those processes: %.1f ms = %.2fx -f (aim: at most 1.5x)\n", r, r / n
        printf "  a process that reads the index once: %.1f ms = %.2fx -f, peak %.1f MiB\n", o, o / n, okib / 1024
    }'
done
