#!/usr/bin/env bash
# Times `zel-select -f` end to end with five targets, and with a name (one game's, and two words
# that hundreds share), on a Steam tree with 20 shares (3,000
# licences each) and large generated caches, in both layouts, next to `cat` of the same two
# caches and to `zel-select -l` on the same tree: medians of 7 runs taken in turns in one run,
# and the peak memory of each. ZEL_BENCH_BUILD names the build directory (build-bench);
# ZEL_BENCH_BEFORE may name another zel-select (an older build) to time in the same runs, with
# the targets and with the game's name.
set -euo pipefail
source "$(dirname "$0")/bench-setup.sh"

generated_steam_tree
mapfile -t targets < "$caches/targets.txt"
mapfile -t names < "$caches/names.txt"
# By name: one game's name as a person might type it (lower case, without the trade mark sign),
# and the two common words it starts with, which hundreds of apps share.
name=$(printf '%s' "${names[2]}" | tr '[:upper:]' '[:lower:]' | sed 's/ \xe2\x84\xa2//')
words=$(printf '%s' "$name" | cut -d' ' -f1-2)
cd "$steam/zel/select"

mib() { awk -v kib="$1" 'BEGIN { printf "%.1f", kib / 1024 }'; }
read -r listing_ms listing_kib < <("$bench" --time 7 -- "$binary" -l)
echo "zel-select -l, 20 shares: ${listing_ms} ms, peak $(mib "$listing_kib") MiB"
for layout in "v39 v27 older" "v40 v29 newer"; do
    set -- $layout
    cp "$caches/packageinfo_$1.vdf" "$appcache/packageinfo.vdf"
    cp "$caches/appinfo_$2.vdf" "$appcache/appinfo.vdf"
    package_bytes=$(stat -c %s "$appcache/packageinfo.vdf")
    app_bytes=$(stat -c %s "$appcache/appinfo.vdf")
    before=()
    [ -n "${ZEL_BENCH_BEFORE:-}" ] && before=(-- "$ZEL_BENCH_BEFORE" -f "${targets[@]}" -- "$ZEL_BENCH_BEFORE" -f "$name")
    {
        read -r locate_ms locate_kib
        read -r cat_ms _
        read -r name_ms name_kib
        read -r words_ms words_kib
        read -r before_ms before_kib || true
        read -r before_name_ms before_name_kib || true
    } < <("$bench" --time 7 --out "$scratch/out" -- "$binary" -f "${targets[@]}" \
        -- sh -c 'cat "$1" "$2" > /dev/null' cat "$appcache/packageinfo.vdf" "$appcache/appinfo.vdf" \
        -- "$binary" -f "$name" -- "$binary" -f "$words" "${before[@]}")
    "$binary" -f "$name" > "$scratch/name_out"
    "$binary" -f "$words" > "$scratch/words_out"
    awk -v layout="$3" -v pkg="$package_bytes" -v app="$app_bytes" -v f="$locate_ms" -v c="$cat_ms" \
        -v kib="$locate_kib" -v lines="$(grep -c '^ package' "$scratch/out")" \
        -v b="${before_ms:-}" -v bkib="${before_kib:-0}" -v bn="${before_name_ms:-}" -v bnkib="${before_name_kib:-0}" \
        -v name="$name" -v n="$name_ms" -v nkib="$name_kib" -v name_apps="$(grep -c '^sources for app' "$scratch/name_out")" \
        -v words="$words" -v w="$words_ms" -v wkib="$words_kib" -v words_apps="$(grep -c '^sources for app' "$scratch/words_out")" \
        -v words_more="$(grep -o '^[0-9]* more' "$scratch/words_out" | cut -d' ' -f1)" 'BEGIN {
        mib = kib / 1024; pkg_mib = pkg / 1048576
        printf "%s layouts (package cache %.1f MB, app cache %.1f MB):\n", layout, pkg / 1e6, app / 1e6
        printf "  zel-select -f, 5 targets (%d package lines): %.1f ms = %.2fx cat of both caches (%.1f ms; aim: at most 2x)\n", lines, f, f / c, c
        printf "  peak memory of -f: %.1f MiB (aim: at most the package cache + 20 MiB = %.1f MiB)\n", mib, pkg_mib + 20
        printf "  zel-select -f \"%s\" (%d apps shown): %.1f ms = %.2fx cat (aim: at most 3x), peak memory %.1f MiB (aim: at most 64 MiB)\n", name, name_apps, n, n / c, nkib / 1024
        printf "  zel-select -f \"%s\" (%d apps shown, %s more): %.1f ms = %.2fx cat, peak memory %.1f MiB\n", words, words_apps, words_more, w, w / c, wkib / 1024
        if (b != "")
            printf "  the other zel-select -f: %.1f ms = %.2fx cat, peak memory %.1f MiB\n", b, b / c, bkib / 1024
        if (bn != "")
            printf "  the other zel-select -f \"%s\": %.1f ms = %.2fx cat (this one takes %.3fx its time), peak memory %.1f MiB\n", name, bn, bn / c, n / bn, bnkib / 1024
    }'
done
