#!/bin/sh
# Renders the PNG icons from zel-select.svg. They are committed, so that building needs no SVG
# renderer: run this after changing the SVG (rsvg-convert comes with Debian's librsvg2-bin).
set -eu
cd "$(dirname "$0")"
for size in 16 32 48 64 128 256; do
    mkdir -p "icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" zel-select.svg -o "icons/${size}x${size}/zel-select.png"
done
# The Windows programs carry the icon in one .ico file (ImageMagick's convert, Debian's imagemagick).
convert icons/16x16/zel-select.png icons/32x32/zel-select.png icons/48x48/zel-select.png \
    icons/256x256/zel-select.png icons/zel-select.ico
