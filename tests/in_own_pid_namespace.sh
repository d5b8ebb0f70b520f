#!/bin/sh
# Runs a test in a process-ID namespace of its own where the system allows one, so that it sees
# no process but its own: a real Steam on the machine is neither seen (an edit would warn about
# it) nor shut down, and the fake Steam processes of one test are hidden from every other test.
# With --user-namespace, an unprivileged user gets one through a user namespace too; the other
# tests do without, as they check file owners that only a real root may set.
isolations="--pid --fork --mount-proc"
if [ "${1:-}" = --user-namespace ]; then
    shift
    isolations="$isolations|--user --map-root-user --pid --fork --mount-proc"
fi
IFS='|'
for isolation in $isolations; do
    IFS=' '
    # shellcheck disable=SC2086
    if unshare $isolation true 2>/dev/null; then
        # A shell is the namespace's first process, so the test is not: programs it starts
        # detached are then not handed to the test itself when their parent ends.
        # shellcheck disable=SC2086
        exec unshare $isolation sh -c '"$@"; status=$?; exit $status' sh "$@"
    fi
done
exec "$@"
