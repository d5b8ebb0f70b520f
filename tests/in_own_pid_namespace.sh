#!/bin/sh
# Runs the command in a process-ID namespace of its own where the system allows one, so that it
# sees no process but its own: a real Steam on the machine is neither seen nor shut down, and
# the command's fake Steam processes are hidden from every other test.
for isolation in "--pid --fork --mount-proc" "--user --map-root-user --pid --fork --mount-proc"; do
    # shellcheck disable=SC2086
    if unshare $isolation true 2>/dev/null; then
        # A shell is the namespace's first process, so the command is not: programs it starts
        # detached are then not handed to the command itself when their parent ends.
        exec unshare $isolation sh -c '"$@"; status=$?; exit $status' sh "$@"
    fi
done
exec "$@"
