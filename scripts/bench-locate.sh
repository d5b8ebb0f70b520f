#!/usr/bin/env bash
# Times `zel-select -f` end to end on a Steam tree with 20 shares and large generated caches
# (both layouts), next to `zel-select -l` on the same tree (everything but the caches).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh bench
cmake -S . -B build-bench -DZEL_BUILD_BENCH=ON -DZEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench --target binvdf_bench zel-select -j"$(nproc)" >/dev/null
binary=$(realpath build-bench/src/zel-select)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

build-bench/bench/binvdf_bench --dir "$scratch/caches" --runs 1 >/dev/null
steam="$scratch/Steam"
mkdir -p "$steam/steam/config" "$steam/steam/appcache" "$steam/zel/select"
printf '#!/bin/sh\n' > "$steam/steam.sh" && chmod +x "$steam/steam.sh"
{
    printf '"InstallConfigStore"\n{\n\t"AuthorizedDevice"\n\t{\n'
    for lender in $(seq 1001 1020); do
        printf '\t\t"%s"\n\t\t{\n\t\t\t"timeused"\t\t"1700000000"\n\t\t}\n' "$lender"
        dir="$steam/steam/userdata/$lender/config"
        mkdir -p "$dir"
        {
            printf '"UserLocalConfigStore"\n{\n\t"Licenses"\n\t{\n'
            # 300 licences each, over the generated caches' package ID range.
            for package in $(seq $((lender * 7)) 1999 $((lender * 7 + 299 * 1999))); do
                printf '\t\t"%s"\n\t\t{\n\t\t\t"TimeCreated"\t\t"1500000000"\n\t\t}\n' "$package"
            done
            printf '\t}\n}\n'
        } > "$dir/localconfig.vdf"
    done
    printf '\t}\n\t"AuthorizedLender"\n\t{\n\t}\n}\n'
} > "$steam/steam/config/config.vdf"

best() {  # best wall time in ms of 5 runs of zel-select with the given options
    local best_ms=""
    for _ in 1 2 3 4 5; do
        local start end
        start=$(date +%s%N)
        (cd "$steam/zel/select" && "$binary" "$@" >"$scratch/out") || { echo "zel-select $* failed" >&2; cat "$scratch/out" >&2; exit 1; }
        end=$(date +%s%N)
        local ms=$(( (end - start) / 1000000 ))
        if [ -z "$best_ms" ] || [ "$ms" -lt "$best_ms" ]; then best_ms=$ms; fi
    done
    echo "$best_ms"
}

targets=(10 50000 300000 700000 1200000)
listing=$(best -l)
echo "zel-select -l, 20 shares:                            ${listing} ms"
for layout in "v39 v27 older" "v40 v29 newer"; do
    set -- $layout
    cp "$scratch/caches/packageinfo_$1.vdf" "$steam/steam/appcache/packageinfo.vdf"
    cp "$scratch/caches/appinfo_$2.vdf" "$steam/steam/appcache/appinfo.vdf"
    size=$(du -m "$steam/steam/appcache" | cut -f1)
    locate=$(best -f "${targets[@]}")
    echo "zel-select -f (5 targets), $3 layouts, ${size} MB of caches: ${locate} ms ($(grep -c -E "^(sources for|unknown) app" "$scratch/out") apps reported, $(grep -c "package" "$scratch/out") package lines)"
done
