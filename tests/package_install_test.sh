#!/usr/bin/env bash
# Builds the Debian package, checks it with Debian's own tools (lintian, desktop-file-validate),
# installs it on this machine, validates the installed software centres' entry (appstreamcli),
# checks that the installed program keeps one set of files per user wherever it is started (and
# a portable setup's own files where it has them), and removes the package again. Exit 77
# (skipped) where installing is not possible.
set -euo pipefail
build=$(realpath "$1")
source_dir=$(realpath "$2")

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    if sudo -n true 2>/dev/null; then sudo="sudo -n"; else
        echo "skipped: installing a package needs root or password-less sudo"; exit 77
    fi
fi
if dpkg-query -W -f='${Status}' zel-select 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: a zel-select package is installed already; leaving it alone"; exit 77
fi

scratch=$(mktemp -d)
installed=0
window=""
cleanup() {
    [ -n "$window" ] && kill "$window" 2>/dev/null
    [ $installed -eq 1 ] && $sudo apt-get remove -y -qq zel-select >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
package=$(ls "$scratch"/zel-select_*.deb)
dpkg-deb -f "$package" Depends | grep -q libqt5widgets5 || fail "Depends lacks the Qt libraries"

# Informational notes are allowed; docs/DEVELOPING.md explains the ones that show.
echo "lintian:"
lintian --fail-on error,warning "$package" 2>&1 | grep -v "^running with root privileges" ||
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors or warnings"

installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$package" >/dev/null
for file in /usr/bin/zel-select /usr/bin/zel-select-window /usr/lib/zel-select/zel-select \
    /usr/share/man/man1/zel-select.1.gz /usr/share/man/man1/zel-select-window.1.gz \
    /usr/share/doc/zel-select/copyright /usr/share/doc/zel-select/changelog.gz \
    /usr/share/applications/zel-select.desktop /usr/share/metainfo/zel-select.metainfo.xml \
    /usr/share/icons/hicolor/scalable/apps/zel-select.svg \
    /usr/share/icons/hicolor/{16x16,32x32,48x48,64x64,128x128,256x256}/apps/zel-select.png \
    /usr/share/bash-completion/completions/zel-select /usr/share/zsh/vendor-completions/_zel-select \
    /usr/share/fish/vendor_completions.d/zel-select.fish; do
    [ -e "$file" ] || fail "the package does not install $file"
done
for size in 16 32 48 64 128 256; do
    file -b /usr/share/icons/hicolor/${size}x${size}/apps/zel-select.png | grep -q "PNG image data, $size x $size," ||
        fail "the ${size}x${size} icon is not a PNG of that size"
done
validation=$(desktop-file-validate /usr/share/applications/zel-select.desktop 2>&1) || true
[ -z "$validation" ] || fail "desktop-file-validate: $validation"
# Only the notes docs/DEVELOPING.md explains remain (the id is not a reverse domain name).
appstreamcli validate --no-net --override=cid-desktopapp-is-not-rdns=info \
    /usr/share/metainfo/zel-select.metainfo.xml || fail "appstreamcli validate"
/usr/bin/zel-select --help | head -1 | grep -q "^usage: zel-select" || fail "zel-select --help"
if command -v man >/dev/null; then
    man -w zel-select | grep -q "zel-select.1.gz" || fail "man does not find the manual page"
fi

# A user whose Steam is where Steam puts itself, and who starts zel-select from anywhere.
home=$scratch/home
mkdir -p "$home/.steam" "$scratch/a" "$scratch/b"
cp -a "$source_dir/examples/demo/Steam" "$home/.steam/steam"
own=$home/.local/share/zel-select
as_user() { env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen "$@"; }

echo "terminal runs from two unrelated directories:"
(cd "$scratch/a" && as_user zel-select -l) | grep -q "Ada" || fail "zel-select -l in an unrelated directory"
(cd "$scratch/b" && as_user zel-select -d Grace)
[ -f "$own/zel-settings.json" ] && [ -f "$own/zel-disabled.vdf" ] || fail "no files in $own"
[ "$(stat -c %a "$own")" = 700 ] || fail "$own is not private"
grep -q 11235813 "$own/zel-disabled.vdf" || fail "Grace's share is not in $own/zel-disabled.vdf"
(cd "$scratch" && as_user zel-select -l) | grep -Eq "^  off +[0-9]+   Grace " ||
    fail "a third directory does not see the edit of the second"
[ -z "$(ls -A "$scratch/a" "$scratch/b" | grep zel-)" ] || fail "files left in the working directories"

echo "XDG_DATA_HOME: an absolute one is used, a relative one ignored:"
(cd "$scratch/a" && as_user XDG_DATA_HOME="$scratch/data" zel-select -l >/dev/null)
[ -f "$scratch/data/zel-select/zel-settings.json" ] || fail "an absolute XDG_DATA_HOME is not used"
(cd "$scratch/a" && as_user XDG_DATA_HOME=data zel-select -l) | grep -Eq "^  off +[0-9]+   Grace " ||
    fail "a relative XDG_DATA_HOME is not ignored"
[ ! -e "$scratch/a/data" ] || fail "a relative XDG_DATA_HOME was used"

# Menus start programs in the home directory: a stray settings file there must not be taken.
echo "the menu's launcher, started in a home directory with a stray settings file:"
echo '{"steampath": "/nowhere"}' >"$home/zel-settings.json"
cp "$home/zel-settings.json" "$scratch/stray"
(cd "$home" && exec env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen zel-select-window) &
window=$!
for _ in $(seq 100); do
    [ "$(readlink "/proc/$window/exe" 2>/dev/null)" = /usr/lib/zel-select/zel-select ] && break
    sleep 0.1
done
[ "$(readlink "/proc/$window/exe")" = /usr/lib/zel-select/zel-select ] || fail "the window did not start"
[ "$(readlink "/proc/$window/cwd")" = "$own" ] || fail "the window runs in $(readlink "/proc/$window/cwd")"
tr '\0' ' ' <"/proc/$window/cmdline" | grep -q -- "--gui" || fail "the window launcher does not ask for the window"
kill "$window"
wait "$window" 2>/dev/null || true
window=""
cmp -s "$home/zel-settings.json" "$scratch/stray" || fail "the stray settings file was changed"
rm "$home/zel-settings.json"

echo "a portable setup with its own zel-settings.json:"
cp -a "$source_dir/examples/demo" "$scratch/portable"
portable=$scratch/portable/Steam/tools/zel-select
echo '{}' >"$portable/zel-settings.json"
(cd "$portable" && as_user zel-select -d Ada) | grep -Eq "^  off +[0-9]+   Ada " || fail "the portable edit"
grep -q 48151623 "$portable/zel-disabled.vdf" || fail "the portable setup's own zel-disabled.vdf is not used"
! grep -q 48151623 "$own/zel-disabled.vdf" || fail "the portable edit went to $own"
(cd "$scratch/a" && as_user zel-select -l) | grep -Eq "^  on +[0-9]+   Ada " ||
    fail "the portable edit changed the per-user Steam"

$sudo apt-get remove -y -qq zel-select >/dev/null
installed=0
[ ! -e /usr/bin/zel-select ] && [ ! -e /usr/lib/zel-select ] || fail "files left after removing the package"
echo "package built, checked, installed, run and removed"
