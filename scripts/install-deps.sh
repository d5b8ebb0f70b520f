#!/usr/bin/env bash
# Installs the Debian packages that building (argument "build"), testing (argument "test"),
# building for Windows ("windows"), fuzzing ("fuzz") or the benchmarks ("bench") need, and only
# those that are missing.
set -euo pipefail

# file: cpack's DEB generator (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) will not run without it, both for
# `cpack -G DEB` and for the package_install test.
packages=(build-essential cmake qtbase5-dev nlohmann-json3-dev file)
if [ "${1:-build}" = test ]; then
    packages+=(libgtest-dev xvfb xauth xdotool x11-apps imagemagick strace)
    # xwininfo: the window tests read the stacking order of the windows they show.
    packages+=(x11-utils)
    # The Windows window's test pastes a name in a non-Latin script: xdotool cannot type it into Wine.
    packages+=(xclip)
    # The test command refuses C++ files laid out otherwise than .clang-format says.
    packages+=(clang-format-14)
    # The package test checks the package with Debian's own tools (appstream: appstreamcli
    # validates the software centres' entry); the completion tests run the zsh and fish
    # completions in those shells.
    packages+=(lintian desktop-file-utils appstream zsh fish)
    # The installer's test reads the .msi files it builds (msiinfo).
    packages+=(msitools)
fi
# The Windows program is cross-built with MinGW-w64, packed into an installer by wixl (of msitools)
# and tested under Wine, also by the tests.
if [ "${1:-build}" = windows ] || [ "${1:-build}" = test ]; then
    packages+=(g++-mingw-w64-x86-64-posix wixl wine64)
fi
if [ "${1:-build}" = fuzz ]; then
    packages+=(clang libclang-rt-14-dev)
fi
if [ "${1:-build}" = bench ]; then
    packages+=(libbenchmark-dev)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
