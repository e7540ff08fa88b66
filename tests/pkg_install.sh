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
          "share/applications/$id.desktop"
          "share/metainfo/$id.metainfo.xml"
          "share/icons/hicolor/scalable/apps/$id.svg")
for n in "${sizes[@]}"; do expected+=("share/icons/hicolor/${n}x$n/apps/$id.png"); done
actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$want" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$want") <(echo "$actual") || true)"
[ -x "$prefix/bin/SmtpSettings" ] || fail "bin/SmtpSettings is not executable"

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
