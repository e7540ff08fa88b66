#!/usr/bin/env bash
# Installs the build into a throwaway prefix and checks what a desktop needs:
# exactly the program and its data files, a valid desktop entry and metainfo
# that agree with each other, and every icon at the size its folder names.
#   pkg_install.sh CMAKE BUILD_DIR VERSION
set -euo pipefail
cmake=$1 build=$2 version=$3
id=io.github.marrowdene.SmtpSettings
sizes=(16 24 32 48 64 128 256)

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/root log=$work/log
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

expected=(bin/SmtpSettings
          bin/smtp-settings-check
          share/man/man1/smtp-settings-check.1.gz
          share/man/man1/SmtpSettings.1.gz
          share/doc/smtp-settings-check/examples/smtp-settings-check.service
          share/doc/smtp-settings-check/examples/smtp-settings-check.timer
          share/doc/smtp-settings-check/examples/smtp-settings-check-failed@.service
          "share/applications/$id.desktop"
          "share/metainfo/$id.metainfo.xml"
          "share/icons/hicolor/scalable/apps/$id.svg")
for n in "${sizes[@]}"; do expected+=("share/icons/hicolor/${n}x$n/apps/$id.png"); done
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$want" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$want") <(echo "$actual") || true)"
[ -x "$prefix/bin/SmtpSettings" ] || fail "bin/SmtpSettings is not executable"
[ -x "$prefix/bin/smtp-settings-check" ] || fail "bin/smtp-settings-check is not executable"

# The command line runs where there is no display: no Qt GUI or Widgets.
needed=$(readelf -d "$prefix/bin/smtp-settings-check" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
if grep -qE 'libQt6(Gui|Widgets)' <<<"$needed"; then fail "smtp-settings-check needs a GUI library: $needed"; fi
grep -q '^libQt6Core' <<<"$needed" || fail "smtp-settings-check does not link Qt Core: $needed"
grep -q '^libcurl' <<<"$needed" || fail "smtp-settings-check does not link libcurl: $needed"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/smtp-settings-check" --version) || fail "smtp-settings-check --version"
[ "$out" = "smtp-settings-check $version" ] || fail "smtp-settings-check --version says: $out"
man=$(gzip -dc "$prefix/share/man/man1/smtp-settings-check.1.gz")
grep -q '^\.TH SMTP-SETTINGS-CHECK 1' <<<"$man" || fail "the manual has no .TH line"
man=$(gzip -dc "$prefix/share/man/man1/SmtpSettings.1.gz")
grep -q '^\.TH SMTPSETTINGS 1' <<<"$man" || fail "the window's manual has no .TH line"
if command -v systemd-analyze >/dev/null; then
    units=$work/units
    mkdir -p "$units"
    cp "$prefix"/share/doc/smtp-settings-check/examples/smtp-settings-check* "$units/"
    # Only the units' own syntax: the user and the mail command are the site's.
    out=$(cd "$units" && systemd-analyze verify --man=no ./smtp-settings-check.timer 2>&1 | grep -vE "User|mail|Failed to|not executable|No such file|timers.target" || true)
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
fi

# The entry must be clean: no errors, warnings or hints.
desktop="$prefix/share/applications/$id.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate reports: $out"
key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = SmtpSettings ] || fail "Exec=$(key Exec) is not the installed program"
[ "$(key Icon)" = "$id" ] || fail "Icon=$(key Icon) is not the installed icon's name"
[ "$(key Name)" = "SMTP Settings" ] || fail "Name=$(key Name)"

metainfo="$prefix/share/metainfo/$id.metainfo.xml"
appstreamcli validate --no-net "$metainfo" >"$log" 2>&1 || { cat "$log" >&2; fail "appstreamcli validate"; }
# The tree check also resolves the launchable against the installed entry.
appstreamcli validate-tree --no-net "$prefix" >"$log" 2>&1 || { cat "$log" >&2; fail "appstreamcli validate-tree"; }
grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
if grep -q '@[A-Z_]*@' "$metainfo"; then fail "metainfo has an unreplaced placeholder"; fi

# Icons: a PNG's width and height are the big-endian words at bytes 16 and 20.
for n in "${sizes[@]}"; do
    png="$prefix/share/icons/hicolor/${n}x$n/apps/$id.png"
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [ "$w $h" = "$n $n" ] || fail "$png is ${w}x$h"
done
grep -q '<svg[ >]' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || fail "the scalable icon is not an SVG"
echo "installed and valid: ${#expected[@]} files"
