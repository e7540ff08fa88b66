#!/usr/bin/env bash
# The Windows libraries the cross build links against (Qt, libpq, libcurl and
# the mingw runtime), unpacked into DIR: from ../shared/windows/mingw-prefix.tar.xz
# beside the repository when it is there (its checksum checked against the
# MANIFEST beside it), else built from Debian's sources by
# scripts/windows_build_prefix.sh (about an hour on two cores; needs deb-src
# lines). Unpacks once: a later run with the same archive does nothing.
# usage: windows_prefix.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:?usage: windows_prefix.sh DIR}
shared=${SMTP_WINDOWS_SHARED:-$root/../shared/windows}
archive=$shared/mingw-prefix.tar.xz
if [ ! -f "$archive" ]; then
    echo "windows_prefix: no $archive; building it from Debian's sources (about an hour)"
    archive_dir=$(dirname "$dir")/prefix-out
    bash "$root/scripts/windows_build_prefix.sh" "$(dirname "$dir")/prefix-work" "$archive_dir"
    shared=$archive_dir
    archive=$archive_dir/mingw-prefix.tar.xz
fi
sum=$(sha256sum "$archive" | cut -d' ' -f1)
if [ -f "$shared/MANIFEST" ] && ! grep -q "^$sum " "$shared/MANIFEST"; then
    echo "windows_prefix: $archive does not match the checksum in $shared/MANIFEST" >&2
    exit 1
fi
if [ -f "$dir/.unpacked" ] && [ "$(cat "$dir/.unpacked")" = "$sum" ]; then
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"
tar -C "$dir" -xJf "$archive"
echo "$sum" > "$dir/.unpacked"
echo "windows_prefix: unpacked into $dir"
