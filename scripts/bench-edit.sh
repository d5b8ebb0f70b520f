#!/usr/bin/env bash
# Times an edit, `zel-select -d` of one share, on a Steam tree whose config.vdf holds many
# shares, next to `zel-select -l` on the same tree, and prints their ratio.
#   scripts/bench-edit.sh [--runs N] [--binary PATH] [share count...]   (default: 10000)
# --binary times a zel-select built elsewhere (to compare two builds on one machine state).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=5
binary=""
while [ $# -gt 0 ]; do
    case "$1" in
        --runs) runs=$2; shift 2 ;;
        --binary) binary=$(realpath "$2"); shift 2 ;;
        *) break ;;
    esac
done
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(10000)

if [ -z "$binary" ]; then
    scripts/install-deps.sh build
    # Another bench may be building in build-bench at the same time: a directory can be named.
    build=${ZEL_BENCH_BUILD_DIR:-build-bench}
    cmake -S . -B "$build" -DZEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" --target zel-select -j"$(nproc)" >/dev/null
    binary=$(realpath "$build/src/zel-select")
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

make_tree() {  # a pristine Steam tree with $1 shares, each with a lender name, in $scratch/pristine
    local tree="$scratch/pristine"
    rm -rf "$tree"
    mkdir -p "$tree/steam/config" "$tree/zel/select"
    printf '#!/bin/sh\n' > "$tree/steam.sh" && chmod +x "$tree/steam.sh"
    awk -v count="$1" 'BEGIN {
        printf "\"InstallConfigStore\"\n{\n\t\"Software\"\n\t{\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
        printf "\t\t\t\t\"AutoUpdateWindowEnabled\"\t\t\"0\"\n\t\t\t}\n\t\t}\n\t}\n\t\"AuthorizedDevice\"\n\t{\n"
        for (i = 1; i <= count; i++) {
            printf "\t\t\"%d\"\n\t\t{\n\t\t\t\"timeused\"\t\t\"%d\"\n", 100000 + i, 1700000000 + i
            printf "\t\t\t\"description\"\t\t\"device %d\"\n\t\t\t\"tokenid\"\t\t\"%d\"\n\t\t}\n", i, 900000000 + i
        }
        printf "\t}\n\t\"AuthorizedLender\"\n\t{\n"
        for (i = 1; i <= count; i++)
            printf "\t\t\"%d\"\t\t\"Lender %d\"\n", 100000 + i, i
        printf "\t}\n\t\"Music\"\n\t{\n\t\t\"CrawlSteamInstallFolders\"\t\t\"1\"\n\t}\n}\n"
    }' > "$tree/steam/config/config.vdf"
    # A first listing writes the settings and the disabled-shares file, as a real tree has them.
    (cd "$tree/zel/select" && "$binary" -l >/dev/null)
}

best() {  # best wall time in ms of $runs runs of zel-select with the given options, each on a fresh copy
    local best_ms=""
    for _ in $(seq "$runs"); do
        rm -rf "$scratch/tree" && cp -a "$scratch/pristine" "$scratch/tree"
        local start end
        start=$(date +%s%N)
        if ! (cd "$scratch/tree/zel/select" && "$binary" "$@" >"$scratch/out" 2>&1); then
            echo "zel-select $* failed" >&2 && cat "$scratch/out" >&2 && exit 1
        fi
        end=$(date +%s%N)
        local ms=$(( (end - start) / 1000000 ))
        if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    done
    echo "$best_ms"
}

for count in "${counts[@]}"; do
    make_tree "$count"
    listing=$(best -l)
    edit=$(best -d $((100000 + count / 2)))
    if ! grep -q "off .* $((100000 + count / 2)) " "$scratch/out"; then
        echo "the edit did not disable the share" >&2 && exit 1
    fi
    ratio=$(awk -v e="$edit" -v l="$listing" 'BEGIN { printf "%.1f", (l > 0 ? e / l : 0) }')
    printf '%6d shares: zel-select -l %6d ms, -d of one share %6d ms: %s× the listing (best of %d)\n' \
        "$count" "$listing" "$edit" "$ratio" "$runs"
done
