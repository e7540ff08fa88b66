#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg, starts the installed
# program for a few seconds without a display (offscreen; also on xcb under
# Xvfb when xvfb-run is there), then purges it and checks that none of its
# files or the folders it created are left. Needs root (or sudo).
#   scripts/deb_roundtrip.sh        builds into build/ (or $BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
package=smtp-settings
program=/usr/bin/SmtpSettings
seconds=${ROUNDTRIP_SECONDS:-5}

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "roundtrip: needs root (or sudo) to install the package" >&2; exit 1; }
    SUDO=sudo
else
    SUDO=
fi
fail() { echo "roundtrip: FAIL: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    fail "$package is already installed; remove it first (this check would remove it)"
fi

bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
work=$(mktemp -d)
installed=0
cleanup() {
    [ "$installed" = 1 ] && $SUDO dpkg --purge "$package" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/"$package"_*.deb)
echo "roundtrip: built $(basename "$deb")"
echo "roundtrip: Depends: $(dpkg-deb -f "$deb" Depends)"

# Folders of the package that are not there yet must be gone again after the purge.
dpkg-deb -c "$deb" | awk '$1 ~ /^d/ {sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6}' >"$work/dirs"
while read -r d; do if [ ! -e "$d" ]; then echo "$d"; fi; done <"$work/dirs" >"$work/new_dirs"

# dpkg, not apt: its Depends must already be met here (scripts/deps.sh).
installed=1
$SUDO dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i"; }
dpkg-query -W -f='${Status}' "$package" | grep -q "install ok installed" || fail "dpkg does not list $package as installed"
dpkg -L "$package" >"$work/listed"
while read -r f; do if [ ! -d "$f" ]; then echo "$f"; fi; done <"$work/listed" >"$work/files"
echo "roundtrip: installed $(wc -l <"$work/files") files:"
sed 's/^/    /' "$work/files"

# Started from another folder, with no build tree around, as from a menu.
run() {
    local platform=$1
    shift
    local rc=0
    (cd / && QT_QPA_PLATFORM=$platform "$@" timeout "$seconds" "$program") >"$work/run.log" 2>&1 || rc=$?
    if [ "$rc" -eq 124 ]; then
        echo "roundtrip: $program ($platform) ran for ${seconds} s and was stopped: started fine"
    else
        cat "$work/run.log" >&2
        fail "$program ($platform) ended by itself with status $rc within ${seconds} s"
    fi
}
run offscreen
if command -v xvfb-run >/dev/null; then
    run xcb xvfb-run -a
fi

$SUDO dpkg --purge "$package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge"; }
installed=0
left=$(cat "$work/files" "$work/new_dirs" | while read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi
done)
[ -z "$left" ] || fail "left after the purge:
$left"
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "dpkg still knows $package"
fi
echo "roundtrip: purged; none of the $(wc -l <"$work/files") files and $(wc -l <"$work/new_dirs") new folders is left"
