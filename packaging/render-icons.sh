#!/bin/sh
# Renders the PNG icons from zel-select.svg. They are committed, so that building needs no SVG
# renderer: run this after changing the SVG (rsvg-convert comes with Debian's librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    mkdir -p "icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" zel-select.svg -o "icons/${size}x${size}/zel-select.png"
done
