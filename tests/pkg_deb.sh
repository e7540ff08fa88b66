#!/usr/bin/env bash
# Builds the Debian packages from the current build in a throwaway directory
# and checks their control fields and that they hold exactly the installed
# programs and data files (nothing of the tests or the benchmark): the
# command line alone in smtp-settings-check, whose dependencies hold no Qt
# GUI, Widgets or X11 library, and the window in smtp-settings, which
# depends on it.
#   pkg_deb.sh CPACK BUILD_DIR VERSION
set -euo pipefail
cpack=$1 build=$2 version=$3
id=io.github.marrowdene.SmtpSettings

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-shlibdeps >/dev/null || fail "dpkg-shlibdeps is missing (dpkg-dev; scripts/deps.sh installs it)"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 \
    || { cat "$out/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
check_deb="$out/smtp-settings-check_${version}_$arch.deb"
window_deb="$out/smtp-settings_${version}_$arch.deb"
for deb in "$check_deb" "$window_deb"; do
    [ -f "$deb" ] || fail "no $(basename "$deb"); made: $(cd "$out" && ls ./*.deb 2>/dev/null)"
done

field() { dpkg-deb -f "$1" "$2"; }
# One dependency per line, without version constraints.
names() { field "$1" Depends | tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//'; }
for deb in "$check_deb" "$window_deb"; do
    [ "$(field "$deb" Version)" = "$version" ] || fail "$(basename "$deb") Version: $(field "$deb" Version)"
    [ "$(field "$deb" Architecture)" = "$arch" ] || fail "$(basename "$deb") Architecture: $(field "$deb" Architecture)"
    [[ $(field "$deb" Maintainer) =~ ^.+\ \<.+@.+\>$ ]] || fail "$(basename "$deb") Maintainer: $(field "$deb" Maintainer)"
    [ -n "$(field "$deb" Description)" ] || fail "$(basename "$deb") has no Description"
done
[ "$(field "$check_deb" Package)" = smtp-settings-check ] || fail "Package: $(field "$check_deb" Package)"
[ "$(field "$window_deb" Package)" = smtp-settings ] || fail "Package: $(field "$window_deb" Package)"
[ "$(field "$window_deb" Section)" = database ] || fail "Section: $(field "$window_deb" Section)"

# The command line: libpq, Qt Core, libcurl and the C runtime; nothing of a
# display (dpkg-shlibdeps found its libraries from the program itself).
depends=$(field "$check_deb" Depends)
for need in libpq5 libqt6core6 libc6 libcurl4 libc-ares2; do
    names "$check_deb" | grep -qx "$need" || fail "smtp-settings-check's Depends lacks $need: $depends"
done
grep -q 'libqt6core6 (>= ' <<<"$depends" || fail "libqt6core6 without a version from shlibdeps: $depends"
gui=$(names "$check_deb" | grep -E '^(libqt6(gui|widgets|opengl|xcb|wayland)|libx11|libxcb|libxkb|libgl|libegl|libopengl|libwayland|libfontconfig|libfreetype|qt6-wayland)' || true)
[ -z "$gui" ] || fail "smtp-settings-check depends on display libraries: $gui"
[ -z "$(field "$check_deb" Recommends)" ] || fail "smtp-settings-check recommends $(field "$check_deb" Recommends)"

# The window: Qt Widgets from shlibdeps, and the command line's package of
# the same version.
wdepends=$(field "$window_deb" Depends)
for need in libpq5 libqt6widgets6 libqt6gui6 libc6 smtp-settings-check; do
    names "$window_deb" | grep -qx "$need" || fail "smtp-settings' Depends lacks $need: $wdepends"
done
grep -q 'libqt6widgets6 (>= ' <<<"$wdepends" || fail "libqt6widgets6 without a version from shlibdeps: $wdepends"
grep -q "smtp-settings-check (= $version)" <<<"$wdepends" || fail "smtp-settings does not depend on this version of the command line: $wdepends"

check_files=("./usr/bin/smtp-settings-check"
             "./usr/share/man/man1/smtp-settings-check.1.gz"
             "./usr/share/doc/smtp-settings-check/examples/smtp-settings-check.service"
             "./usr/share/doc/smtp-settings-check/examples/smtp-settings-check.timer"
             "./usr/share/doc/smtp-settings-check/examples/smtp-settings-check-failed@.service")
window_files=("./usr/bin/SmtpSettings"
              "./usr/share/man/man1/SmtpSettings.1.gz"
              "./usr/share/applications/$id.desktop"
              "./usr/share/metainfo/$id.metainfo.xml"
              "./usr/share/icons/hicolor/scalable/apps/$id.svg")
for n in 16 24 32 48 64 128 256; do window_files+=("./usr/share/icons/hicolor/${n}x$n/apps/$id.png"); done
holds() {
    local deb=$1
    shift
    local listing files want
    listing=$(dpkg-deb -c "$deb")
    files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
    want=$(printf '%s\n' "$@" | sort)
    [ "$files" = "$want" ] || fail "$(basename "$deb")'s files differ from the expected ones:
$(diff <(echo "$want") <(echo "$files") || true)"
    awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/bin\// {if (!($1 == "-rwxr-xr-x" && $2 == "root/root")) exit 1}' <<<"$listing" \
        || fail "program mode or owner in $(basename "$deb"): $(grep usr/bin <<<"$listing")"
}
holds "$check_deb" "${check_files[@]}"
holds "$window_deb" "${window_files[@]}"

# Debug information belongs in the build, not in the packages.
dpkg-deb -x "$check_deb" "$out/root"
dpkg-deb -x "$window_deb" "$out/root"
for program in SmtpSettings smtp-settings-check; do
    if readelf -S "$out/root/usr/bin/$program" | grep -q '\.debug_info'; then
        fail "the packaged $program is not stripped"
    fi
done
# Both manuals are manuals.
for page in smtp-settings-check SmtpSettings; do
    gzip -dc "$out/root/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH ' || fail "$page.1 has no .TH line"
done
echo "packages: $(basename "$check_deb") (${#check_files[@]} files, Depends: $depends);" \
     "$(basename "$window_deb") (${#window_files[@]} files, Depends: $wdepends)"
