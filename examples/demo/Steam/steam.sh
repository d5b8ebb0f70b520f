#!/bin/sh
# Stands in for Steam's launcher in the demo: it only says what it was asked to do.
echo "(demo steam.sh called with: $*)"
