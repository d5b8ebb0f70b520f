#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, runs the installed program on the
# demo tree and removes the package again. Exit 77 (skipped) where installing is not possible.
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
cleanup() {
    [ $installed -eq 1 ] && $sudo apt-get remove -y -qq zel-select >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
package=$(ls "$scratch"/zel-select_*.deb)
dpkg-deb -f "$package" Depends | grep -q libqt5widgets5 || { echo "Depends lacks the Qt libraries"; exit 1; }

installed=1
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$package" >/dev/null
test -x /usr/bin/zel-select
test -f /usr/share/man/man1/zel-select.1
test -f /usr/share/applications/zel-select.desktop
test -f /usr/share/icons/hicolor/scalable/apps/zel-select.svg

/usr/bin/zel-select --help | head -1 | grep -q "^usage: zel-select"
cp -a "$source_dir/examples/demo" "$scratch/demo"
listing=$(cd "$scratch/demo/Steam/tools/zel-select" && /usr/bin/zel-select -l)
echo "$listing"
echo "$listing" | grep -q "Ada"
if command -v man >/dev/null; then
    man -w zel-select | grep -q "zel-select.1"
fi

$sudo apt-get remove -y -qq zel-select >/dev/null
installed=0
test ! -e /usr/bin/zel-select
echo "package built, installed, run and removed"
