#!/usr/bin/env bash
# Renders the program's icon from its SVG into the PNG sizes that are
# installed and compiled into the program. Run it after changing the SVG and
# commit the PNGs with it (needs rsvg-convert, Debian package librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
svg="$here/io.github.marrowdene.SmtpSettings.svg"
mkdir -p "$here/icons"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png "$svg" --output "$here/icons/$size.png"
done
