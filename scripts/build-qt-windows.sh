#!/usr/bin/env bash
# Cross-builds a static Qt 5 for Windows (Core, Gui, Widgets, the Windows platform plugin and the
# Windows Vista style) from Debian's own source package of the Qt the Linux build uses, with the
# MinGW-w64 posix toolchain. Debian ships no Qt built for MinGW-w64.
#
# The result goes to a cache outside the tree, once per machine; later runs reuse it:
#   ${XDG_CACHE_HOME:-~/.cache}/zel-select/qt-<version>-mingw-w64-static-<hash of the options>
# The source is fetched through a private apt sources list and lists folder: the machine's apt
# configuration stays as it is, and apt checks the signatures of what it fetches.
# About 25 minutes on 2 cores (about 50 minutes of CPU). Prints the Qt folder last.
# Usage: scripts/build-qt-windows.sh [--print-prefix | --built]
#   --print-prefix  only print the folder the Qt would be in (built or not)
#   --built         only tell by the exit status whether that Qt is built (0) or not (1)
set -euo pipefail
cd "$(dirname "$0")/.."

qt_version=5.15.8
# Everything that changes what is built goes into the hash, so another set of options never
# reuses a cached Qt built with the old ones.
configure_options=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -opensource -confirm-license -release -static -static-runtime
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-freetype
    -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql
    # Debian's tarball has no wintab header, which tablet events need.
    -no-feature-vulkan -no-feature-tabletevent
)
# Built and installed, in this order; nothing else of Qt is compiled.
build_dirs=(src/widgets src/platformsupport src/plugins/platforms/windows src/plugins/styles/windowsvista src/winmain)
install_dirs=(src/tools/bootstrap src/tools/moc src/tools/rcc src/tools/uic src/corelib src/gui src/widgets
    src/platformsupport src/plugins/platforms/windows src/plugins/styles/windowsvista src/winmain
    src/3rdparty/libpng src/3rdparty/harfbuzz-ng src/3rdparty/pcre2 src/3rdparty/freetype src/3rdparty/libjpeg)
hash=$(printf '%s\n' "$qt_version" "${configure_options[@]}" "${build_dirs[@]}" "${install_dirs[@]}" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zel-select
prefix=$cache/qt-$qt_version-mingw-w64-static-$hash
# Written last: a Qt folder without it is a build that was cut off, and is built again.
done_mark=$prefix/zel-select-built

case "${1:-}" in
--print-prefix) echo "$prefix"; exit 0 ;;
--built) [ -e "$done_mark" ]; exit ;;
esac
if [ -e "$done_mark" ]; then
    echo "$prefix"
    exit 0
fi

scripts/install-deps.sh windows
mkdir -p "$cache"
# Two runs at once (a build and the tests) would build into the same folder.
exec 9>"$cache/qt-build.lock"
if ! flock -n 9; then
    echo "build-qt-windows: waiting for another build of Qt for Windows to end" >&2
    flock 9
fi
if [ -e "$done_mark" ]; then
    echo "$prefix"
    exit 0
fi
start=$(date +%s)
step() { echo "build-qt-windows: [$(($(date +%s) - start)) s] $*" >&2; }

# --- the source, through a private apt configuration
sources=$cache/qtbase-source
tarball_glob="qtbase-opensource-src_$qt_version+dfsg.orig.tar.xz"
if [ ! -e "$sources/$tarball_glob" ]; then
    step "fetching Debian's source package of Qt $qt_version"
    apt_dir=$(mktemp -d)
    trap 'rm -rf "$apt_dir"' EXIT
    . /etc/os-release
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    {
        echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $VERSION_CODENAME main"
        echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $VERSION_CODENAME-updates main"
        echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $VERSION_CODENAME-security main"
    } >"$apt_dir/sources.list"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial"
    apt_options=(-o "APT::Sandbox::User=$(id -un)" -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
        -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
    apt-get "${apt_options[@]}" -qq update
    mkdir -p "$sources.partial"
    # The same Debian version as the Linux build's Qt, when the mirror still has it.
    debian_version=$(dpkg-query -W -f='${source:Version}' libqt5core5a 2>/dev/null || true)
    (cd "$sources.partial" &&
        { { [ -n "$debian_version" ] &&
            apt-get "${apt_options[@]}" -qq --download-only source "qtbase-opensource-src=$debian_version"; } ||
            apt-get "${apt_options[@]}" -qq --download-only source qtbase-opensource-src; })
    if [ ! -e "$sources.partial/$tarball_glob" ]; then
        echo "build-qt-windows: Debian's source package has no Qt $qt_version tarball:" >&2
        ls "$sources.partial" >&2
        exit 1
    fi
    rm -rf "$sources"
    mv "$sources.partial" "$sources"
fi

# --- configure and build, out of the source tree
work=$cache/qt-$qt_version-build-$hash
rm -rf "$work" "$prefix"
mkdir -p "$work"
step "unpacking"
tar -xJf "$sources/$tarball_glob" -C "$work"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qtbase*' | head -1)
mkdir -p "$work/build"
cd "$work/build"
step "configuring (log: $work/configure.log)"
if ! "$src/configure" -prefix "$prefix" "${configure_options[@]}" >"$work/configure.log" 2>&1; then
    tail -40 "$work/configure.log" >&2
    echo "build-qt-windows: Qt's configure failed; the whole log is $work/configure.log" >&2
    exit 1
fi
jobs=$(nproc)
run_make() {
    if ! make "$@" >>"$work/make.log" 2>&1; then
        tail -40 "$work/make.log" >&2
        echo "build-qt-windows: make $* failed; the whole log is $work/make.log" >&2
        exit 1
    fi
}
step "generating the makefiles"
run_make sub-src-qmake_all
for dir in "${build_dirs[@]}"; do
    step "building $dir"
    if [ "$dir" = src/widgets ]; then
        # Widgets pulls in the tools, Core and Gui through qtbase's own dependencies.
        run_make -j"$jobs" -C src sub-widgets
    elif [ "$dir" = src/platformsupport ]; then
        run_make -j"$jobs" -C src sub-platformsupport
    else
        run_make -j"$jobs" -C "$dir"
    fi
done
step "installing into $prefix"
for dir in "${install_dirs[@]}"; do
    run_make -C "$dir" install
done
run_make install_mkspecs
# The installed CMake files name qmake; it is the build's own (a Linux program).
cp bin/qmake "$prefix/bin/"
cd /
rm -rf "$work"
touch "$done_mark"
step "done: Qt $qt_version for Windows in $(($(date +%s) - start)) s"
echo "$prefix"
