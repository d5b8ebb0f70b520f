#!/usr/bin/env bash
# Builds the Windows installer from packaging/windows/zel-select.wxs with wixl (Debian's wixl,
# of msitools): a per-user install of the files of FOLDER (zel-select.exe, zel-select-window.exe,
# README.txt, LICENSE.txt) into %LOCALAPPDATA%\Programs\zel-select, with a Start menu shortcut.
# Usage: scripts/make-msi.sh FOLDER VERSION OUTPUT.msi [WXS]
# WXS, another .wxs in place of the shipped one, is for the tests.
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
    echo "usage: scripts/make-msi.sh FOLDER VERSION OUTPUT.msi [WXS]" >&2
    exit 2
fi
files=$1
version=$2
output=$3
source=$(cd "$(dirname "$0")/.." && pwd)
wxs=${4:-$source/packaging/windows/zel-select.wxs}
# Windows Installer compares the first three fields, the first two up to 255, the third to 65535.
if ! [[ $version =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] || ((BASH_REMATCH[1] > 255)) ||
    ((BASH_REMATCH[2] > 255)) || ((BASH_REMATCH[3] > 65535)); then
    echo "make-msi: $version is not a version that Windows Installer takes (x.y.z up to 255.255.65535)" >&2
    exit 2
fi
# One ProductCode per version, made from the version: every other version is another product, which
# a major upgrade replaces, and a rebuild of the same version the same one, which Windows Installer
# will not install a second time beside itself.
hash=$(printf 'zel-select ProductCode %s' "$version" | sha256sum)
product_code=$(printf '%s-%s-5%s-%x%s-%s' "${hash:0:8}" "${hash:8:4}" "${hash:13:3}" \
    $((0x${hash:16:1} & 3 | 8)) "${hash:17:3}" "${hash:20:12}" | tr a-f A-F)
# wixl finds the files it packs in its working folder, and takes no absolute paths.
output=$(realpath "$output")
wxs=$(realpath "$wxs")
icon=$(realpath --relative-to="$files" "$source/packaging/icons/zel-select.ico")
cd "$files"
wixl --arch x64 --define Version="$version" --define ProductCode="$product_code" --define Icon="$icon" \
    --output "$output" "$wxs"
