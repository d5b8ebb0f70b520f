#!/usr/bin/env bash
# The Windows installer under Wine, in a Wine prefix made anew: the programs of this build packed
# as for download (scripts/pack-windows.sh), installed with msiexec /qn for the user alone (the
# files, the Start menu's shortcut, the uninstall entry), the installed zel-select.exe run against a
# fake Steam where Steam usually lives, then a newer installer that this test builds put over it, an
# older one refused, and the newer one uninstalled; %APPDATA%\zel-select stays as the program left
# it throughout.
# Environment (set by ctest): ZEL_WINE (wine.sh), ZEL_PROGRAMS (the folder of both programs),
# ZEL_FAKE_STEAM, ZEL_SHORTCUT_INFO, ZEL_SOURCE_DIR, ZEL_VERSION, ZEL_MSI_TEST_DIR (a folder of its
# own, emptied first; removed when the test passes).
# Exits with 77 (skipped) where wixl, msiinfo or Wine is missing.
set -euo pipefail

for tool in wixl msiinfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "msi_test: $tool is not installed (Debian's wixl and msitools): skipped" >&2
        exit 77
    fi
done

work=$ZEL_MSI_TEST_DIR
source=$ZEL_SOURCE_DIR
version=$ZEL_VERSION
prefix=$work/wine-prefix

fail() {
    echo "msi_test: FAILED: $*" >&2
    exit 1
}

expect_equal() { # WHAT EXPECTED ACTUAL
    [ "$2" = "$3" ] || fail "$1: expected
$2
but got
$3"
}

win() {
    "$ZEL_WINE" "$prefix" "$@"
}

# The Windows name of a path of this machine, as Wine shows it on drive Z:.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

# The path of this machine of a Windows path in the prefix.
unix_path() {
    win winepath.exe -u "$1" | tr -d '\r'
}

# The values of a registry key, one "name type value" line each; nothing where the key is missing.
registry() {
    win reg.exe query "$1" 2>/dev/null | tr -d '\r' | sed -n 's/^    \([^ ].*\)$/\1/p' | sed 's/    /\t/g' || true
}

# One value of a registry key's listing.
value() { # LISTING NAME
    printf '%s\n' "$1" | awk -F '\t' -v name="$2" '$1 == name { print $3 }'
}

uninstall_keys=('HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'
    'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall')

# The uninstall entries named ZEL select, as "root\{ProductCode}" lines: Apps & features lists
# what both roots hold.
uninstall_entries() {
    local root key
    for root in "${uninstall_keys[@]}"; do
        for key in $(win reg.exe query "$root" 2>/dev/null | tr -d '\r' | grep -o '{[0-9A-F-]*}$' || true); do
            if [ "$(value "$(registry "$root\\$key")" DisplayName)" = "ZEL select" ]; then
                echo "$root\\$key"
            fi
        done
    done
}

# The last part of each key's name, one a line: several entries show as several lines.
last_parts() {
    sed 's/.*\\//'
}

product_code() { # MSI
    msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' '$1 == "ProductCode" { print $2 }'
}

# The names in a folder, on one line.
names_in() {
    find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | paste -sd ' ' -
}

# Every file below a folder with its SHA-256, to compare a folder before and after.
state_of() {
    if [ -d "$1" ]; then
        (cd "$1" && find . -type f -print0 | sort -z | xargs -0r sha256sum)
    else
        echo "(no folder)"
    fi
}

# ---------------------------------------------------------------- the installers

rm -rf "$work"
mkdir -p "$work/home"
packed=$work/packed
"$source/scripts/pack-windows.sh" "$ZEL_PROGRAMS" "$version" "$packed" >/dev/null
msi=$packed/zel-select-$version-x64.msi
files=$packed/zel-select-$version-windows-x64
(cd "$packed" && sha256sum --check --quiet "zel-select-$version-x64.sha256") || fail "the SHA-256 file does not fit"
expect_equal "the SHA-256 file's names" "zel-select-$version-windows-x64.zip zel-select-$version-x64.msi" \
    "$(awk '{ print $2 }' "$packed/zel-select-$version-x64.sha256" | xargs)"

# Installed for one user without an administrator: the package asks for no elevation (word count
# bit 8) and sets no ALLUSERS.
word_count=$(msiinfo suminfo "$msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
[ $((word_count & 8)) -eq 8 ] || fail "the package asks for elevation (word count $word_count)"
if msiinfo export "$msi" Property | grep -q '^ALLUSERS'; then
    fail "the package sets ALLUSERS"
fi

# A newer version, built here from the same programs: it no longer has README.txt, and its
# LICENSE.txt is another text, so that what the upgrade leaves of the older one shows.
IFS=. read -r major minor patch <<<"$version"
newer_version=$major.$minor.$((patch + 1))
newer_files=$work/newer-files
cp -r "$files" "$newer_files"
rm "$newer_files/README.txt"
printf 'The licence of version %s\r\n' "$newer_version" >"$newer_files/LICENSE.txt"
sed '/<File Id="README.txt"/d' "$source/packaging/windows/zel-select.wxs" >"$work/newer.wxs"
if cmp -s "$source/packaging/windows/zel-select.wxs" "$work/newer.wxs"; then
    fail "packaging/windows/zel-select.wxs has no README.txt line to take out"
fi
newer_msi=$work/zel-select-$newer_version-x64.msi
"$source/scripts/make-msi.sh" "$newer_files" "$newer_version" "$newer_msi" "$work/newer.wxs"
code=$(product_code "$msi")
newer_code=$(product_code "$newer_msi")
if [ -z "$code" ] || [ "$code" = "$newer_code" ]; then
    fail "product codes $code and $newer_code"
fi

# ---------------------------------------------------------------- a fresh prefix, a fake Steam

# The user's folders and the menu entries that Wine makes for the Start menu's shortcuts go
# below HOME and the XDG folders: none of this machine's.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
unset XDG_DATA_DIRS XDG_CONFIG_DIRS
win --start || {
    status=$?
    [ $status -eq 77 ] && exit 77
    fail "cannot make the Wine prefix (log: $prefix.log)"
}
trap 'win --stop' EXIT

# A folder that Windows names by a variable, as Windows names it and as this machine does.
folder() {
    win cmd.exe /c "echo %$1%" | tr -d '\r'
}
local_data_windows=$(folder LOCALAPPDATA)
application_data_windows=$(folder APPDATA)
program_files_windows=$(folder 'ProgramFiles(x86)')
local_data=$(unix_path "$local_data_windows")
application_data=$(unix_path "$application_data_windows")
program_files=$(unix_path "$program_files_windows")
install_windows=$local_data_windows\\Programs\\zel-select
installed=$local_data/Programs/zel-select
shortcut="$application_data/Microsoft/Windows/Start Menu/Programs/ZEL select.lnk"
own_files=$application_data/zel-select
if [ ! -d "$local_data" ] || [ ! -d "$application_data" ]; then
    fail "no user folders in the prefix"
fi

# Steam where it usually is, found by the installed program's first run.
steam=$program_files/Steam
mkdir -p "$steam/config"
cp "$ZEL_FAKE_STEAM" "$steam/Steam.exe"
printf '%s\r\n' '"InstallConfigStore"' '{' '	"AuthorizedDevice"' '	{' \
    '		"101"' '		{' '			"timeused"		"1700000000"' '			"tokenid"		"7101"' '		}' \
    '		"20202"' '		{' '			"timeused"		"0"' '			"tokenid"		"720202"' '		}' '	}' \
    '	"AuthorizedLender"' '	{' '		"101"		"Lender A"' '	}' '}' >"$steam/config/config.vdf"
header=$'Shares:\r\n  stat pri   lender name      lender ID   last use\r\n'
listing=$header$'  on     1   Lender A               101   Tue Nov 14 22:13:20 2023\r\n'
listing+=$'  on     2   Unknown Lender       20202   Thu Jan  1 00:00:00 1970\r\n'
disabled_listing=$header$'  on     1   Lender A               101   Tue Nov 14 22:13:20 2023\r\n'
disabled_listing+=$'  off    2   Unknown Lender       20202   Thu Jan  1 00:00:00 1970\r\n'

# Runs the installed zel-select.exe in its own folder; sets out, err and status.
run_installed() {
    status=0
    (cd "$installed" && win "$installed/zel-select.exe" "$@") >"$work/out" 2>"$work/err" || status=$?
    out=$(cat "$work/out" && echo x)
    out=${out%x}
    err=$(cat "$work/err")
}

# The state that an installer refused or a removal must leave alone.
programs_state() {
    state_of "$installed"
    [ -f "$shortcut" ] && sha256sum <"$shortcut"
    uninstall_entries
}

# ---------------------------------------------------------------- install

win msiexec.exe /i "$(windows_path "$msi")" /qn || fail "msiexec /i $msi: exit status $?"
expect_equal "the installed files" "LICENSE.txt README.txt zel-select-window.exe zel-select.exe" \
    "$(names_in "$installed")"
for file in LICENSE.txt README.txt zel-select-window.exe zel-select.exe; do
    cmp -s "$files/$file" "$installed/$file" || fail "$installed/$file is not the packed one"
done

[ -f "$shortcut" ] || fail "no shortcut $shortcut"
link=$(win "$ZEL_SHORTCUT_INFO" "$(windows_path "$shortcut")" | tr -d '\r') || fail "cannot read $shortcut"
expect_equal "the shortcut's target" "$install_windows\\zel-select-window.exe" "$(sed -n 's/^target=//p' <<<"$link")"
expect_equal "the shortcut's working folder" "$install_windows" \
    "$(sed -n 's/^directory=//p' <<<"$link" | sed 's/\\$//')"
expect_equal "the shortcut's description" \
    "Choose which Steam family library shares are active, and in which order" \
    "$(sed -n 's/^description=//p' <<<"$link")"
icon=$(sed -n 's/^icon=\(.*\),0$/\1/p' <<<"$link")
[ -n "$icon" ] || fail "the shortcut has no icon: $link"
cmp -s "$source/packaging/icons/zel-select.ico" "$(unix_path "$icon")" || fail "the shortcut's icon $icon"

# One uninstall entry, the product's (Wine writes it under HKLM even for a per-user install).
entry=$(uninstall_entries)
expect_equal "the uninstall entries" "$code" "$(last_parts <<<"$entry")"
entry_values=$(registry "$entry")
expect_equal "its version" "$version" "$(value "$entry_values" DisplayVersion)"
expect_equal "its publisher" "zel-select maintainers" "$(value "$entry_values" Publisher)"
expect_equal "its NoModify" 0x1 "$(value "$entry_values" NoModify)"
expect_equal "its location" "$install_windows" "$(value "$entry_values" InstallLocation | sed 's/\\$//')"
# Installed per user: registered in the user's part of the registry, with the icon that Apps &
# features shows.
user_products=$(win reg.exe query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null | tr -d '\r' || true)
expect_equal "the user's products" "ZEL select" "$(sed -n 's/^    ProductName    REG_SZ    //p' <<<"$user_products")"
product_icon=$(sed -n 's/^    ProductIcon    REG_SZ    //p' <<<"$user_products")
cmp -s "$source/packaging/icons/zel-select.ico" "$(unix_path "$product_icon")" || fail "the product icon $product_icon"

# The installed program finds Steam and keeps its files in %APPDATA%\zel-select, never beside
# itself, even when started in its own folder.
run_installed -l
expect_equal "the listing's exit status" 0 "$status"
expect_equal "the listing" "$listing" "$out"
expect_equal "the first run's note" \
    "zel-select: found Steam in $program_files_windows\Steam; saved in $application_data_windows\zel-select\zel-settings.json" \
    "$(tr -d '\r' <<<"$err")"
[ -f "$own_files/zel-settings.json" ] || fail "no settings file in $own_files"
run_installed -d 20202
expect_equal "the edit's exit status" 0 "$status"
expect_equal "the edit's listing" "$disabled_listing" "$out"
[ -f "$own_files/zel-disabled.vdf" ] || fail "no zel-disabled.vdf in $own_files"
expect_equal "the program's folder after its runs" "LICENSE.txt README.txt zel-select-window.exe zel-select.exe" \
    "$(names_in "$installed")"
own_state=$(state_of "$own_files")

# ---------------------------------------------------------------- upgrade

win msiexec.exe /i "$(windows_path "$newer_msi")" /qn || fail "msiexec /i $newer_msi: exit status $?"
expect_equal "the files after the upgrade" "LICENSE.txt zel-select-window.exe zel-select.exe" \
    "$(names_in "$installed")"
cmp -s "$newer_files/LICENSE.txt" "$installed/LICENSE.txt" || fail "LICENSE.txt was not replaced"
entry=$(uninstall_entries)
expect_equal "the uninstall entries after the upgrade" "$newer_code" "$(last_parts <<<"$entry")"
expect_equal "the version after the upgrade" "$newer_version" "$(value "$(registry "$entry")" DisplayVersion)"
[ -f "$shortcut" ] || fail "no shortcut after the upgrade"
expect_equal "zel-select's files after the upgrade" "$own_state" "$(state_of "$own_files")"
run_installed -l
expect_equal "the listing after the upgrade" "0 $disabled_listing" "$status $out"

# ---------------------------------------------------------------- downgrade

before=$(programs_state)
if win msiexec.exe /i "$(windows_path "$msi")" /qn; then
    fail "the older version $version was installed over $newer_version"
fi
expect_equal "what the refused downgrade left" "$before" "$(programs_state)"

# ---------------------------------------------------------------- uninstall

own_state=$(state_of "$own_files")

win msiexec.exe /x "$newer_code" /qn || fail "msiexec /x $newer_code: exit status $?"
[ ! -e "$installed" ] || fail "the program's folder is left: $(names_in "$installed")"
[ ! -e "$shortcut" ] || fail "the shortcut is left"
expect_equal "the uninstall entries after the removal" "" "$(uninstall_entries)"
if win reg.exe query 'HKCU\Software\Microsoft\Installer\Products' /s 2>/dev/null | grep -q 'ZEL select'; then
    fail "the product is still registered for the user"
fi
expect_equal "zel-select's files after the removal" "$own_state" "$(state_of "$own_files")"

trap - EXIT
win --stop
rm -rf "$work"
echo "msi_test: installed, upgraded, refused the older version and removed: passed"
