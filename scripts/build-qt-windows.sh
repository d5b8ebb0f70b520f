#!/usr/bin/env bash
# Cross-builds a static Qt 5 for Windows (Core, Gui, Widgets, the Windows platform plugin and the
# Windows Vista style, without the parts of them that the window never uses) from Debian's own
# source package of the Qt the Linux build uses, with the MinGW-w64 posix toolchain. Debian ships
# no Qt built for MinGW-w64. Qt's programs that run while building (moc, rcc, uic) are Debian's
# own of the same version, which the Linux build has installed anyway.
#
# The result goes to a cache outside the tree, once per machine; later runs reuse it:
#   ${XDG_CACHE_HOME:-~/.cache}/zel-select/qt-<version>-mingw-w64-static-<hash of the options>
# The source is fetched through a private apt sources list and lists folder: the machine's apt
# configuration stays as it is, and apt checks the signatures of what it fetches.
# See docs/DEVELOPING.md for how long it takes. Prints the Qt folder last.
# Usage: scripts/build-qt-windows.sh [--print-prefix | --built | --nice-compile]
#   --print-prefix  only print the folder the Qt would be in (built or not)
#   --built         only tell by the exit status whether that Qt is built (0) or not (1)
#   --nice-compile  configure at the priority it was started with, compile at the lowest
set -euo pipefail
cd "$(dirname "$0")/.."

qt_version=5.15.8
# Debian's moc, rcc and uic (package qtbase5-dev-tools).
host_tools=/usr/lib/qt5/bin
# Everything that changes what is built goes into the hash, so another set of options never
# reuses a cached Qt built with the old ones.
configure_options=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32-
    -opensource -confirm-license -release -static -static-runtime
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu
    -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -no-gif -no-ico -qt-harfbuzz -qt-freetype -no-libmd4c
    # -Os compiles about a quarter faster than Qt's -O3 and makes a smaller program; a table
    # window has no use for the speed.
    -optimize-size
    -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql
    # Debian's tarball has no wintab header, which tablet events need.
    -no-feature-vulkan -no-feature-tabletevent
    # Modules the window does not link.
    -no-feature-network -no-feature-sql -no-feature-xml -no-feature-testlib -no-feature-concurrent
)
# What the window never uses. It keeps: the table and its header, line edits and spin boxes,
# the message boxes (their rich text needs the HTML and CSS parsers), Qt's folder dialog (tree,
# list, combo box, splitter, completer, file system model), the main window, rubber bands, the
# clipboard, accessibility, the session manager, gestures, the Windows and Windows Vista styles.
# The Vista style needs tab bars, tool bars, text edits and input dialogs, and QMenu's private
# header menu bars: Qt does not build without them. Drag and drop stays too: without it the
# Windows clipboard is offered no format, and Ctrl+C copies nothing.
unused_features=(
    # Core
    statemachine sharedmemory systemsemaphore process codecs big_codecs mimetype xmlstream
    jalalicalendar hijricalendar islamiccivilcalendar datetimeparser topleveldomain
    future identityproxymodel transposeproxymodel concatenatetablesproxymodel
    # Gui
    pdf picture movie textodfwriter textmarkdownwriter imageformat_ppm
    imageformat_xbm desktopservices systemtrayicon whatsthis raster-64bit
    # Widgets
    graphicsview graphicseffect mdiarea dockwidget toolbox statusbar
    textbrowser syntaxhighlighter calendarwidget datetimeedit keysequenceedit
    fontcombobox lcdnumber dial splashscreen commandlinkbutton formlayout treewidget
    columnview datawidgetmapper undocommand undostack undogroup undoview scroller statustip
    colordialog fontdialog errormessage wizard progressdialog
    style-stylesheet style-fusion
)
for feature in "${unused_features[@]}"; do
    configure_options+=(-no-feature-"$feature")
done
# Built and installed, in this order; nothing else of Qt is compiled.
build_dirs=(src/3rdparty/pcre2 src/corelib src/3rdparty/harfbuzz-ng src/3rdparty/libpng src/3rdparty/freetype
    src/gui src/platformheaders src/platformsupport src/widgets src/plugins/platforms/windows
    src/plugins/styles/windowsvista src/winmain)
hash=$(printf '%s\n' "$qt_version" "${configure_options[@]}" "${build_dirs[@]}" "$host_tools" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/zel-select
prefix=$cache/qt-$qt_version-mingw-w64-static-$hash
# Written last: a Qt folder without it is a build that was cut off, and is built again.
done_mark=$prefix/zel-select-built

nice_compile=""
case "${1:-}" in
--print-prefix) echo "$prefix"; exit 0 ;;
--built) [ -e "$done_mark" ]; exit ;;
--nice-compile) nice_compile=yes ;;
esac
if [ -e "$done_mark" ]; then
    echo "$prefix"
    exit 0
fi

scripts/install-deps.sh windows
for tool in moc rcc uic; do
    if [ "$("$host_tools/$tool" -v 2>&1)" != "$tool $qt_version" ]; then
        echo "build-qt-windows: $host_tools/$tool is not Qt $qt_version's (package qtbase5-dev-tools)" >&2
        exit 1
    fi
done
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
configuring=$(date +%s)
if ! "$src/configure" -prefix "$prefix" "${configure_options[@]}" >"$work/configure.log" 2>&1; then
    tail -40 "$work/configure.log" >&2
    echo "build-qt-windows: Qt's configure failed; the whole log is $work/configure.log" >&2
    exit 1
fi
configured=$(date +%s)
# The build runs moc, rcc and uic from the Qt's bin folder; Debian's, so that qtbase builds none.
mkdir -p "$prefix/bin"
cp "$host_tools/moc" "$host_tools/rcc" "$host_tools/uic" "$prefix/bin/"
if [ -n "$nice_compile" ]; then
    renice -n 19 -p $$ >/dev/null
fi
jobs=$(nproc)
run_make() {
    if ! make "$@" >>"$work/make.log" 2>&1; then
        tail -40 "$work/make.log" >&2
        echo "build-qt-windows: make $* failed; the whole log is $work/make.log" >&2
        exit 1
    fi
}
# Each folder on its own: qtbase's own order would first build its programs that Debian has.
for dir in "${build_dirs[@]}"; do
    step "building $dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && "$work/build/bin/qmake" "$src/$dir/$(basename "$dir").pro" >>"$work/make.log" 2>&1); then
        tail -40 "$work/make.log" >&2
        echo "build-qt-windows: qmake failed in $dir; the whole log is $work/make.log" >&2
        exit 1
    fi
    run_make -j"$jobs" -C "$dir" qmake_all
    run_make -j"$jobs" -C "$dir"
done
compiled=$(date +%s)
step "installing into $prefix"
for dir in "${build_dirs[@]}"; do
    run_make -C "$dir" install
done
run_make install_mkspecs
# The installed CMake files name qmake too; it is the build's own (a Linux program).
cp bin/qmake "$prefix/bin/"
cd /
rm -rf "$work"
touch "$done_mark"
now=$(date +%s)
step "done: Qt $qt_version for Windows in $((now - start)) s (configure $((configured - configuring)) s," \
    "compiling $((compiled - configured)) s, installing $((now - compiled)) s)"
echo "$prefix"
