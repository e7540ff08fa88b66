#!/usr/bin/env bash
# Builds the Debian packages, installs the command line's alone with dpkg and
# runs it, then the window's, starts the installed window for a few seconds
# without a display (offscreen; also on xcb under Xvfb when xvfb-run is
# there), then purges both and checks that none of their files or the
# folders they created are left. Needs root (or sudo).
#   scripts/deb_roundtrip.sh        builds into build/ (or $BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
package=smtp-settings
check_package=smtp-settings-check
program=/usr/bin/SmtpSettings
seconds=${ROUNDTRIP_SECONDS:-5}

if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "roundtrip: needs root (or sudo) to install the package" >&2; exit 1; }
    SUDO=sudo
else
    SUDO=
fi
fail() { echo "roundtrip: FAIL: $*" >&2; exit 1; }

for p in "$package" "$check_package"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        fail "$p is already installed; remove it first (this check would remove it)"
    fi
done

bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
work=$(mktemp -d)
installed=0
cleanup() {
    [ "$installed" = 1 ] && $SUDO dpkg --purge "$package" "$check_package" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/"$package"_*.deb)
check_deb=$(ls "$work"/"$check_package"_*.deb)
echo "roundtrip: built $(basename "$check_deb") and $(basename "$deb")"
echo "roundtrip: $check_package Depends: $(dpkg-deb -f "$check_deb" Depends)"
echo "roundtrip: $package Depends: $(dpkg-deb -f "$deb" Depends)"

# Folders of the packages that are not there yet must be gone again after the purge.
for d in "$check_deb" "$deb"; do dpkg-deb -c "$d"; done \
    | awk '$1 ~ /^d/ {sub(/^\./, "", $6); sub(/\/$/, "", $6); if ($6 != "") print $6}' | sort -u >"$work/dirs"
while read -r d; do if [ ! -e "$d" ]; then echo "$d"; fi; done <"$work/dirs" >"$work/new_dirs"

# dpkg, not apt: their Depends must already be met here (scripts/deps.sh).
# The window's package alone is refused: it needs the command line's.
installed=1
if $SUDO dpkg -i "$deb" >"$work/install.log" 2>&1; then fail "$package installed without $check_package"; fi
$SUDO dpkg --purge "$package" >/dev/null 2>&1 || true
$SUDO dpkg -i "$check_deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i $check_package"; }
out=$(cd / && env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/smtp-settings-check --version) || fail "smtp-settings-check --version"
echo "roundtrip: $check_package alone: $out"
man -w smtp-settings-check >/dev/null 2>&1 || [ -f /usr/share/man/man1/smtp-settings-check.1.gz ] || fail "no manual"
$SUDO dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "dpkg -i $package"; }
for p in "$check_package" "$package"; do
    dpkg-query -W -f='${Status}' "$p" | grep -q "install ok installed" || fail "dpkg does not list $p as installed"
done
{ dpkg -L "$check_package"; dpkg -L "$package"; } >"$work/listed"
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

$SUDO dpkg --purge "$package" "$check_package" >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "dpkg --purge"; }
installed=0
left=$(cat "$work/files" "$work/new_dirs" | while read -r f; do
    if [ -e "$f" ] || [ -L "$f" ]; then echo "$f"; fi
done)
[ -z "$left" ] || fail "left after the purge:
$left"
for p in "$package" "$check_package"; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "installed"; then
        fail "dpkg still knows $p"
    fi
done
echo "roundtrip: purged; none of the $(wc -l <"$work/files") files and $(wc -l <"$work/new_dirs") new folders is left"
