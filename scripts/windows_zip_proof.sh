#!/usr/bin/env bash
# Proof that the Windows ZIP holds everything the programs need: unpacked into
# a folder of its own and run in a fresh WINEPREFIX that holds nothing else,
# against a PostgreSQL cluster on 127.0.0.1 seeded with the demo's companies
# and an SMTP server on loopback (both native). The command line checks a
# company's mail server (named localhost: curl 7.88 over Schannel matches a
# certificate's DNS names only) through STARTTLS and a login (Schannel, the test
# authority given with --ca-file); the window, on a virtual display (Xvfb),
# connects where the registry says it connected last, loads the companies
# (clicked with xdotool) and leaves a screenshot in the build folder.
# usage: windows_zip_proof.sh ZIP
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zip=$(realpath "${1:?usage: windows_zip_proof.sh ZIP}")
out=${WINDOWS_BUILD_DIR:-$root/build-windows}
started=$SECONDS
work=$(mktemp -d /tmp/smtp-zip-proof.XXXXXX)
chmod 755 "$work"   # the cluster runs as postgres when run as root
cluster=$root/scripts/pgcluster.sh
pids=()
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM WAYLAND_DISPLAY
cleanup() {
    WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    bash "$cluster" stop "$work/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "windows_zip_proof: $*" >&2; exit 1; }

mkdir -p "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
app=$(echo "$work"/unpacked/*/)
[ -f "$app/SmtpSettings.exe" ] && [ -f "$app/smtp-settings-check.exe" ] || fail "no programs in $zip"

# The database: the demo's companies and one whose mail server is on loopback.
port=$(bash "$cluster" freeport)
PGCLUSTER_FAST=1 bash "$cluster" start "$work/pg" "$port" pinecrest >/dev/null
bash "$cluster" createdb "$work/pg" "$port" tq4_marrowdene >/dev/null
bash "$cluster" seed "$work/pg" "$port" tq4_marrowdene >/dev/null
sql() { bash "$cluster" psql "$work/pg" "$port" tq4_marrowdene -Atq -c "$1"; }

# The mail server: STARTTLS required, then a login.
mkdir -p "$work/certs"
bash "$root/tests/make_test_certs.sh" "$work/certs"
config='{"certs": "'"$work/certs"'", "record": "'"$work/smtp-record.txt"'", "servers": [{"name": "relay", "mode": "starttls", "require": true, "auth": "alice:s3cret-Pw"}]}'
mkfifo "$work/smtp-in"
/usr/bin/python3 "$root/tests/smtp_servers.py" --config "$config" --lifetime 600 < "$work/smtp-in" > "$work/smtp-out" &
pids+=($!)
exec 9> "$work/smtp-in"   # the servers end when this closes
for _ in $(seq 100); do grep -q '^ready$' "$work/smtp-out" 2>/dev/null && break; sleep 0.2; done
smtp_port=$(awk '$1 == "relay" {print $2}' "$work/smtp-out")
[ -n "$smtp_port" ] || fail "the SMTP server did not start"
sql "insert into lysglb.mpy (fdid, description) values (900, 'Loopback Relay Ltd');
     insert into lysglb.toggles (entity, toggleid, togglevalue) values
       (900, 'SMTP_HOST', 'localhost'), (900, 'SMTP_PORT', '$smtp_port'), (900, 'SMTP_USESSL', '-1'),
       (900, 'SMTP_SSLTYPE', '1'), (900, 'SMTP_TLSType', '2'), (900, 'SMTP_SMTPAUTH', '-1'),
       (900, 'SMTP_USERNAME', 'alice'), (900, 'SMTP_PASSWORD', 's3cret-Pw'), (900, 'SMTP_FROM', 'relay@loopback.example')"

timeout 300 wine wineboot --init >/dev/null 2>&1 || true
windows() { printf 'Z:%s' "${1//\//\\}"; }

# The command line, without a display; --no-dns, since the delivery check would
# ask the system's DNS, which is no loopback server (its tests run natively).
(cd "$app" && DISPLAY= PGPASSWORD=pinecrest timeout 120 wine smtp-settings-check.exe -h 127.0.0.1 -p "$port" \
    -d tq4_marrowdene -U postgres --company 900 --no-dns --ca-file "$(windows "$work/certs/ca.crt")" > "$work/check.txt" 2>&1) \
    || { cat "$work/check.txt" >&2; fail "smtp-settings-check.exe did not pass"; }
tr -d '\r' < "$work/check.txt"
grep -q 'Loopback Relay Ltd.*OK' "$work/check.txt" || fail "the company's check is not OK"
grep -q ' AUTH' "$work/smtp-record.txt" && grep -q ' STARTTLS' "$work/smtp-record.txt" || fail "no STARTTLS and login on the server"
grep -q ' DATA' "$work/smtp-record.txt" && fail "the check delivered a message unasked"
echo "windows_zip_proof: smtp-settings-check.exe read the companies through libpq.dll and checked the mail server"

# The window on a virtual display, Windows' own platform plugin.
# wine's desktop, started without a display for the command line, goes first.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.2; done
key='HKCU\Software\Marrowdene\SMTP Settings\Config'
for kv in host=127.0.0.1 database=tq4_marrowdene user=postgres port="$port"; do
    wine reg add "$key" /v "${kv%%=*}" /t REG_SZ /d "${kv#*=}" /f >/dev/null 2>&1
done
(cd "$app" && PGPASSWORD=pinecrest exec wine SmtpSettings.exe > "$work/window.log" 2>&1) &
pids+=($!)
disown
window=
# wine's first window in a fresh prefix takes a while on a busy machine.
for _ in $(seq 360); do
    window=$(xdotool search --name '^Form1$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || { cat "$work/window.log" >&2; fail "the window did not open"; }
# Its controls stand where the form places them: Connect, then Get SMTP Settings.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
sleep 1
click 83 171
for _ in $(seq 60); do
    [ "$(sql "select count(*) from pg_stat_activity where datname = 'tq4_marrowdene' and application_name <> 'psql'")" -gt 0 ] && break
    sleep 0.5
done
click 270 28
# One row per company with SMTP toggles, as the load makes them.
expected=$(sql "select count(distinct entity) from lysglb.toggles where toggleid ilike '%smtp%'")
loaded=0
for _ in $(seq 120); do
    loaded=$(sql "select count(*) from smtp_stuff" 2>/dev/null || echo 0)
    host=$(sql "select smtp_host from smtp_stuff where _entity = 900" 2>/dev/null || true)
    [ "$loaded" = "$expected" ] && [ "$host" = localhost ] && break
    sleep 0.5
done
sleep 1
import -display "$display" -window root "$out/windows-zip-window.png" 2>/dev/null || true
[ "$loaded" = "$expected" ] || fail "the window loaded $loaded of $expected companies (screenshot: $out/windows-zip-window.png)"
echo "windows_zip_proof: SmtpSettings.exe connected to 127.0.0.1:$port and loaded $loaded companies (screenshot: $out/windows-zip-window.png)"
echo "windows_zip_proof: done in $((SECONDS - started)) s"
