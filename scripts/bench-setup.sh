# Sourced by the end-to-end benchmarks: builds zel-select and binvdf_bench in release mode
# (ZEL_BENCH_BUILD names the build directory, build-bench by default) and sets `binary`, `bench`
# and `scratch`, a temporary directory removed when the script ends.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${ZEL_BENCH_BUILD:-build-bench}
scripts/install-deps.sh bench
cmake -S . -B "$build" -DZEL_BUILD_BENCH=ON -DZEL_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target binvdf_bench zel-select -j"$(nproc)" >/dev/null
binary=$(realpath "$build/src/zel-select")
bench=$(realpath "$build/bench/binvdf_bench")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# generated_steam_tree: the large caches generated into $caches, and a Steam tree for them in
# $steam (see write_steam_tree), whose cache folder is $appcache.
generated_steam_tree() {
    caches="$scratch/caches"
    "$bench" --dir "$caches" --generate >/dev/null
    steam="$scratch/Steam"
    write_steam_tree "$caches" "$steam"
    appcache="$steam/steam/appcache"
}

# write_steam_tree CACHES STEAM: a Steam tree in STEAM (its data in STEAM/steam, a working
# directory STEAM/zel/select whose default settings find it) with a share for each lender of
# CACHES/licences.txt, which binvdf_bench --generate writes, and that lender's licence list.
# The caches themselves are copied in by the caller.
write_steam_tree() {
    local caches=$1 steam=$2
    mkdir -p "$steam/steam/config" "$steam/steam/appcache" "$steam/zel/select"
    printf '#!/bin/sh\n' > "$steam/steam.sh" && chmod +x "$steam/steam.sh"
    # The licence lists: a section for each licence, as Steam writes them.
    awk -v steam="$steam/steam" '
        function finish() { if (file != "") { printf "\t}\n}\n" > file; close(file) } }
        $1 != lender {
            finish(); lender = $1
            dir = steam "/userdata/" lender "/config"
            system("mkdir -p \"" dir "\"")
            file = dir "/localconfig.vdf"
            printf "\"UserLocalConfigStore\"\n{\n\t\"Licenses\"\n\t{\n" > file
        }
        { printf "\t\t\"%s\"\n\t\t{\n\t\t\t\"TimeCreated\"\t\t\"1500000000\"\n\t\t}\n", $2 > file }
        END { finish() }' "$caches/licences.txt"
    # The lenders are named in config.vdf, so no run reads their lists for names.
    local lenders lender
    lenders=$(cut -d' ' -f1 "$caches/licences.txt" | uniq)
    {
        printf '"InstallConfigStore"\n{\n\t"AuthorizedDevice"\n\t{\n'
        for lender in $lenders; do
            printf '\t\t"%s"\n\t\t{\n\t\t\t"timeused"\t\t"1700000000"\n\t\t}\n' "$lender"
        done
        printf '\t}\n\t"AuthorizedLender"\n\t{\n'
        for lender in $lenders; do
            printf '\t\t"%s"\t\t"Lender %s"\n' "$lender" "$lender"
        done
        printf '\t}\n}\n'
    } > "$steam/steam/config/config.vdf"
}
