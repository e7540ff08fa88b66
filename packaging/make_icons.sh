#!/usr/bin/env bash
# Renders the program's icon from its SVG into the PNG sizes that are
# installed and compiled into the program. Run it after changing the SVG and
# commit the PNGs and the .ico with it (needs rsvg-convert, Debian package
# librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
svg="$here/io.github.marrowdene.SmtpSettings.svg"
mkdir -p "$here/icons"
for size in 16 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --format png "$svg" --output "$here/icons/$size.png"
done
# The Windows icon holds the same PNGs (icotool, Debian package icoutils).
mkdir -p "$here/windows"
icotool --create --output "$here/windows/SmtpSettings.ico" \
        "$here"/icons/{16,24,32,48,64,128}.png --raw="$here/icons/256.png"
