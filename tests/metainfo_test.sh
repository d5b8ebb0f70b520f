#!/usr/bin/env bash
# Validates the software centres' entry (AppStream metainfo) as the build configures it, without
# installing anything; package_install validates the installed copy too.
# Usage: metainfo_test.sh METAINFO_FILE
set -euo pipefail
if ! command -v appstreamcli >/dev/null; then
    echo "skipped: appstreamcli is not installed (scripts/install-deps.sh test installs it)"
    exit 77
fi
# The id is the desktop file's name, which is not a reverse domain name: that waits for a home
# page whose domain it can take (docs/DEVELOPING.md). Every other warning fails.
appstreamcli validate --no-net --pedantic --override=cid-desktopapp-is-not-rdns=info "$1"
