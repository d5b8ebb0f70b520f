#!/bin/sh
# Runs a Windows program of the cross build under Wine, in the Wine prefix given first.
#   wine.sh PREFIX --start [KEEPER.exe]        creates the prefix where missing and starts its
#                                              Wine server and services, for the whole test run,
#                                              and with no display KEEPER.exe, which holds
#                                              Wine's desktop until --stop
#   wine.sh PREFIX PROGRAM.exe [ARGUMENT...]   runs the program
#   wine.sh PREFIX --display DISPLAY (--start | PROGRAM.exe [ARGUMENT...])
#                                              the same with windows on that X display: Wine's
#                                              desktop shows on the display it was started with
#   wine.sh PREFIX --stop                      ends the Wine server and whatever runs in it
# Exits with 77, which ctest shows as skipped, where Wine is not installed.
prefix=$1
shift
wine=/usr/lib/wine/wine64
server=/usr/lib/wine/wineserver64
if [ ! -x "$wine" ]; then
    wine=$(command -v wine64 || command -v wine) || {
        echo "wine.sh: Wine is not installed: skipped" >&2
        exit 77
    }
    server=$(command -v wineserver64 || command -v wineserver)
fi
# No display unless one is given: the console programs under test must open no window.
# Without the Mono and Gecko overrides, creating the prefix would offer to download them.
unset DISPLAY WAYLAND_DISPLAY
if [ "${1:-}" = --display ]; then
    export DISPLAY="$2"
    shift 2
fi
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "${1:-}" in
--start)
    # Started here, the server and Wine's own services hold no test's output open: ctest waits
    # until every process that holds it has ended, which would add their lingering to each test.
    # The server must stay (-p): one that is not persistent ends them a few seconds after the
    # last program, and the next starts them again, handing them its own output (a test's pipe).
    # It cannot start in a folder that is not there yet; one that a run before left (perhaps
    # not persistent) is ended first.
    mkdir -p "$prefix"
    "$server" -k 2>/dev/null && "$server" -w
    "$server" -p </dev/null >/dev/null 2>"$prefix.log" || {
        echo "wine.sh: cannot start the Wine server for $prefix:" >&2
        cat "$prefix.log" >&2
        exit 1
    }
    "$wine" wineboot --init </dev/null >"$prefix.log" 2>&1 || exit $?
    [ -n "${2:-}" ] || exit 0
    if [ -n "${DISPLAY:-}" ]; then
        echo "wine.sh: a desktop on a display stays by itself: $2 is not started" >&2
        exit 1
    fi
    "$wine" "$2" </dev/null >"$prefix.desktop" 2>&1 &
    for _ in $(seq 600); do
        grep -q ready "$prefix.desktop" && exit 0
        kill -0 $! 2>/dev/null || break
        sleep 0.1
    done
    echo "wine.sh: $2 did not start Wine's desktop:" >&2
    cat "$prefix.desktop" >&2
    exit 1
    ;;
--stop)
    # No server running is as good as one stopped.
    [ -d "$prefix" ] && "$server" -k 2>/dev/null
    exit 0
    ;;
esac
exec "$wine" "$@"
