#!/usr/bin/env bash
# Times `zel-select -l` on a Steam tree whose one unnamed lender sends every run through the
# friends lists: 6 accounts, each list about 3.8 MB (a section of 25,000 apps before the
# friends, as current clients write it), next to `cat` of the six lists into /dev/null:
# medians of 7 runs taken in turns in one run, and the peak memory of each.
# ZEL_BENCH_BUILD names the build directory (build-bench); ZEL_BENCH_BEFORE may name another
# zel-select (an older build) to time in the same runs.
set -euo pipefail
source "$(dirname "$0")/bench-setup.sh"

steam="$scratch/Steam"
mkdir -p "$steam/steam/config" "$steam/zel/select"
printf '#!/bin/sh\n' > "$steam/steam.sh" && chmod +x "$steam/steam.sh"
# Two lenders named by Steam, one named nowhere (so no list names it and all six are read).
{
    printf '"InstallConfigStore"\n{\n\t"AuthorizedDevice"\n\t{\n'
    for lender in 76561198000000001 76561198000000002 76561198000000003; do
        printf '\t\t"%s"\n\t\t{\n\t\t\t"timeused"\t\t"1700000000"\n\t\t}\n' "$lender"
    done
    printf '\t}\n\t"AuthorizedLender"\n\t{\n'
    printf '\t\t"76561198000000001"\t\t"Ada"\n\t\t"76561198000000002"\t\t"Grace"\n\t}\n}\n'
} > "$steam/steam/config/config.vdf"
lists=()
for account in 1 2 3 4 5 6; do
    dir="$steam/steam/userdata/7656119800010000$account/config"
    mkdir -p "$dir"
    awk -v account="$account" 'BEGIN {
        printf "\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n\t\t\t\t\"apps\"\n\t\t\t\t{\n"
        for (app = 10; app < 250010; app += 10) {
            printf "\t\t\t\t\t\"%d\"\n\t\t\t\t\t{\n", app
            printf "\t\t\t\t\t\t\"LastPlayed\"\t\t\"%d\"\n", 1600000000 + app
            printf "\t\t\t\t\t\t\"Playtime\"\t\t\"%d\"\n", app % 997
            printf "\t\t\t\t\t\t\"cloud\"\n\t\t\t\t\t\t{\n\t\t\t\t\t\t\t\"last_sync_state\"\t\t\"synchronized\"\n\t\t\t\t\t\t}\n"
            printf "\t\t\t\t\t}\n"
        }
        printf "\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n\t\"friends\"\n\t{\n"
        for (friend = 0; friend < 300; ++friend) {
            printf "\t\t\"%d\"\n\t\t{\n\t\t\t\"name\"\t\t\"Friend %d of %d\"\n", 76561198000100000 + friend, friend, account
            printf "\t\t\t\"NameHistory\"\n\t\t\t{\n\t\t\t\t\"0\"\t\t\"Friend %d\"\n\t\t\t}\n\t\t}\n", friend
        }
        printf "\t}\n}\n"
    }' > "$dir/localconfig.vdf"
    lists+=("$dir/localconfig.vdf")
done
bytes=$(cat "${lists[@]}" | wc -c)
cd "$steam/zel/select"
"$binary" -l > /dev/null  # the first run writes the settings file

mib() { awk -v kib="$1" 'BEGIN { printf "%.1f", kib / 1024 }'; }
before=()
[ -n "${ZEL_BENCH_BEFORE:-}" ] && before=(-- "$ZEL_BENCH_BEFORE" -l)
{
    read -r list_ms list_kib
    read -r cat_ms _
    read -r before_ms before_kib || true
} < <("$bench" --time 7 -- "$binary" -l -- sh -c 'cat "$@" > /dev/null' cat "${lists[@]}" "${before[@]}")
awk -v bytes="$bytes" -v l="$list_ms" -v c="$cat_ms" -v kib="$list_kib" \
    -v b="${before_ms:-}" -v bkib="${before_kib:-0}" 'BEGIN {
    printf "6 friends lists, %.1f MB in all, one lender named in none:\n", bytes / 1e6
    printf "  zel-select -l: %.1f ms = %.1fx cat of the lists (%.1f ms; aim: at most 4x)\n", l, l / c, c
    printf "  peak memory of -l: %.1f MiB (aim: at most 25 MiB)\n", kib / 1024
    if (b != "")
        printf "  the other zel-select -l: %.1f ms = %.1fx cat, peak memory %.1f MiB\n", b, b / c, bkib / 1024
}'
