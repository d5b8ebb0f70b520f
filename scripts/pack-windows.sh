#!/usr/bin/env bash
# Packs the Windows programs of a cross build for download, into OUTPUT:
#   zel-select-<version>-windows-x64.zip   the programs to unpack anywhere, with README.txt (a
#                                          short guide for Windows users) and LICENSE.txt
#   zel-select-<version>-x64.msi           the same installed for one user (scripts/make-msi.sh)
#   zel-select-<version>-x64.sha256        the SHA-256 of both, as sha256sum writes them
# Usage: scripts/pack-windows.sh PROGRAMS VERSION OUTPUT
# PROGRAMS is the folder of zel-select.exe and zel-select-window.exe (the build's src folder).
set -euo pipefail
if [ $# -ne 3 ]; then
    echo "usage: scripts/pack-windows.sh PROGRAMS VERSION OUTPUT" >&2
    exit 2
fi
programs=$1
version=$2
output=$3
source=$(cd "$(dirname "$0")/.." && pwd)
name=zel-select-$version-windows-x64
msi=zel-select-$version-x64.msi
sums=zel-select-$version-x64.sha256
mkdir -p "$output"
rm -rf "${output:?}/$name" "${output:?}/$name.zip" "${output:?}/$msi" "${output:?}/$sums"
mkdir "$output/$name"
for program in zel-select zel-select-window; do
    x86_64-w64-mingw32-strip -o "$output/$name/$program.exe" "$programs/$program.exe"
done
# Text files with the line ends that Windows editors expect.
sed 's/$/\r/' "$source/packaging/windows/README.txt" >"$output/$name/README.txt"
sed 's/$/\r/' "$source/LICENSE" >"$output/$name/LICENSE.txt"
(cd "$output" && cmake -E tar cf "$name.zip" --format=zip "$name")
"$source/scripts/make-msi.sh" "$output/$name" "$version" "$output/$msi"
(cd "$output" && sha256sum "$name.zip" "$msi" >"$sums")
echo "$output/$name.zip"
echo "$output/$msi"
echo "$output/$sums"
