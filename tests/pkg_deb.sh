#!/usr/bin/env bash
# Builds the Debian package from the current build in a throwaway directory
# and checks its control fields and that it holds exactly the installed
# program and data files (nothing of the tests or the benchmark).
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
deb="$out/smtp-settings_${version}_$arch.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(cd "$out" && ls ./*.deb 2>/dev/null)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = smtp-settings ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = database ] || fail "Section: $(field Section)"
[[ $(field Maintainer) =~ ^.+\ \<.+@.+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"

# One dependency per line, without version constraints.
depends=$(field Depends)
names=$(echo "$depends" | tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//')
for need in libpq5 libqt6widgets6 libqt6gui6 libc6 libcurl4 libc-ares2; do
    grep -qx "$need" <<<"$names" || fail "Depends lacks $need: $depends"
done
grep -q 'libqt6widgets6 (>= ' <<<"$depends" || fail "libqt6widgets6 without a version from shlibdeps: $depends"

expected=("./usr/bin/SmtpSettings"
          "./usr/bin/smtp-settings-check"
          "./usr/share/man/man1/smtp-settings-check.1.gz"
          "./usr/share/doc/smtp-settings/examples/smtp-settings-check.service"
          "./usr/share/doc/smtp-settings/examples/smtp-settings-check.timer"
          "./usr/share/doc/smtp-settings/examples/smtp-settings-check-failed@.service"
          "./usr/share/applications/$id.desktop"
          "./usr/share/metainfo/$id.metainfo.xml"
          "./usr/share/icons/hicolor/scalable/apps/$id.svg")
for n in 16 24 32 48 64 128 256; do expected+=("./usr/share/icons/hicolor/${n}x$n/apps/$id.png"); done
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$files" = "$want" ] || fail "package files differ from the expected ones:
$(diff <(echo "$want") <(echo "$files") || true)"
awk '$6 == "./usr/bin/SmtpSettings" {exit !($1 == "-rwxr-xr-x" && $2 == "root/root")}' <<<"$listing" \
    || fail "program mode or owner: $(grep SmtpSettings <<<"$listing")"
awk '$6 == "./usr/bin/smtp-settings-check" {exit !($1 == "-rwxr-xr-x" && $2 == "root/root")}' <<<"$listing" \
    || fail "command line's mode or owner: $(grep smtp-settings-check <<<"$listing")"

# Debug information belongs in the build, not in the package.
dpkg-deb -x "$deb" "$out/root"
for program in SmtpSettings smtp-settings-check; do
    if readelf -S "$out/root/usr/bin/$program" | grep -q '\.debug_info'; then
        fail "the packaged $program is not stripped"
    fi
done
echo "package $(basename "$deb"): ${#expected[@]} files, Depends: $depends"
