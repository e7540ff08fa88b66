#!/usr/bin/env bash
# Proof that the Windows ZIP holds everything the programs need and that they
# work as on Linux: unpacked into a folder of its own and run in a fresh
# WINEPREFIX that holds nothing else (its user named Ωμέγα), against a
# PostgreSQL cluster on 127.0.0.1 seeded with the demo's companies and an SMTP
# server on loopback (both native).
# - The command line checks a company's mail server (named localhost: curl
#   7.88 over Schannel matches a certificate's DNS names only) through STARTTLS
#   and a login (the test authority given with --ca-file); then again at a
#   console with -W, writing its state, metrics and CSV to UNC, drive-letter
#   and extended-length paths.
# - The window, on a virtual display (Xvfb) and driven with xdotool as a user
#   drives it, connects where the registry says it connected last, loads the
#   companies, changes one company's From address, applies, ticks and writes
#   it back (the toggle store must differ by that value alone; the write-back
#   must be in the history under the user's %APPDATA%), checks the mail server
#   (the test authority trusted through Windows' certificate store) and saves
#   its Log through the file dialog, which must hold every statement the
#   server logged for it (log_statement = 'all'), passwords masked.
# A screenshot of each step is left in the build folder; it prints its duration.
# usage: windows_zip_proof.sh ZIP
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
zip=$(realpath "${1:?usage: windows_zip_proof.sh ZIP}")
out=${WINDOWS_BUILD_DIR:-$root/build-windows}
started=$SECONDS
mkdir -p "$out"
rm -f "$out"/windows-zip-*.png
work=$(mktemp -d /tmp/smtp-zip-proof.XXXXXX)
chmod 755 "$work"   # the cluster runs as postgres when run as root
cluster=$root/scripts/pgcluster.sh
pids=()
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM WAYLAND_DISPLAY PGPASSWORD PGPASSFILE
# wine takes names and arguments in the locale's character set: UTF-8, for the non-ASCII ones.
export LC_ALL=C.UTF-8
# A user name outside the ANSI code page: wine names the profile after it
# (C:\users\Ωμέγα), where %APPDATA% and so the history are.
export USER=Ωμέγα LOGNAME=Ωμέγα
cleanup() {
    WINEPREFIX=$work/wine wineserver -k 2>/dev/null || true
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    bash "$cluster" stop "$work/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    [ -z "${display:-}" ] || import -display "$display" -window root "$out/windows-zip-failed.png" 2>/dev/null || true
    echo "windows_zip_proof: $*" >&2
    exit 1
}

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

# The same at a console: no PGPASSWORD, -W asks for the password without
# echo (typed on a terminal of its own); the monitoring files go to a share
# by its UNC name (wine's dosdevices\unc maps \\fileserver\admin to a folder
# here), to a drive letter and a folder of a non-ASCII name, and by
# Windows' extended-length form.
mkdir -p "$work/share/monitoring" "$WINEPREFIX/dosdevices/unc/fileserver" "$WINEPREFIX/drive_c/Überwachung Ωμέγα"
ln -s "$work/share" "$WINEPREFIX/dosdevices/unc/fileserver/admin"
# Its report goes to the terminal too: under wine the console hides what is
# typed only when the terminal is its output as well.
(cd "$app" && DISPLAY= timeout 120 python3 "$root/scripts/pty_password.py" pinecrest 100 wine smtp-settings-check.exe \
    -h 127.0.0.1 -p "$port" -d tq4_marrowdene -U postgres -W --company 900 --no-dns \
    --ca-file "$(windows "$work/certs/ca.crt")" --state '\\fileserver\admin\monitoring\smtp-state.json' \
    --prometheus 'C:\Überwachung Ωμέγα\smtp.prom' --csv '\\?\C:\Überwachung Ωμέγα\last.csv' 2> "$work/console.txt") \
    || { cat "$work/console.txt" >&2; fail "smtp-settings-check.exe -W at a console did not pass"; }
csv="$WINEPREFIX/drive_c/Überwachung Ωμέγα/last.csv"
grep -q '^900,Loopback Relay Ltd,localhost:[0-9]*,OK,' "$csv" || { cat "$csv" >&2; fail "the console's check is not OK"; }
for f in "$work/share/monitoring/smtp-state.json" "$WINEPREFIX/drive_c/Überwachung Ωμέγα/smtp.prom"; do
    [ -s "$f" ] || fail "smtp-settings-check.exe wrote no $f"
done
echo "windows_zip_proof: smtp-settings-check.exe -W asked for the password at a console without echo; wrote its state to a UNC path, its metrics and CSV under C:\\Überwachung Ωμέγα"

# The window on a virtual display, Windows' own platform plugin, driven as a
# user drives it. The server logs every statement, named by the program's
# application name, to compare with the Log the window saves.
sql "alter system set log_line_prefix = '%m [%p] app=%a '"
sql "alter database tq4_marrowdene set log_statement = 'all'"
sql "select pg_reload_conf()" >/dev/null
server_log=$work/pg/server.log
# The toggle store as it is before, byte for byte.
dump() { sql "copy (select entity, toggleid, togglevalue, toggle_group from lysglb.toggles order by entity, toggleid) to stdout"; }
dump > "$work/toggles-before.txt"
# wine's desktop, started without a display for the command line, goes first.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.2; done
key='HKCU\Software\Marrowdene\SMTP Settings'
for kv in host=127.0.0.1 database=tq4_marrowdene user=postgres port="$port"; do
    wine reg add "$key\\Config" /v "${kv%%=*}" /t REG_SZ /d "${kv#*=}" /f >/dev/null 2>&1
done
# The window's mail check trusts what Windows' certificate store trusts: the
# test authority goes in as a domain's policy would put it there. Its delivery
# check would ask the system's DNS, no loopback server: off, as a user turns it off.
python3 "$root/scripts/windows_root_cert.py" "$work/certs/ca.crt" > "$work/root-cert.reg"
wine regedit /S "$(windows "$work/root-cert.reg")" >/dev/null 2>&1
wine reg add "$key\\MailCheck" /v delivery /t REG_SZ /d false /f >/dev/null 2>&1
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
step=0
shot() {
    step=$((step + 1))
    import -display "$display" -window root "$out/windows-zip-$step-$1.png" 2>/dev/null || true
}
# Until the condition holds, a bounded number of times.
await() {
    local what=$1 tries=$2
    shift 2
    for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.25; done
    fail "$what (screenshots: $out/windows-zip-*.png)"
}
dialog() { xdotool search --name "^$1\$" 2>/dev/null | head -1; }
has_dialog() { [ -n "$(dialog "$1")" ]; }
has_visible() { [ -n "$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null)" ]; }
no_dialog() { [ -z "$(dialog "$1")" ]; }
# Its controls stand where the form places them (client coordinates).
click() { xdotool mousemove --window "$window" "$1" "$2" click "${3:-1}"; }
sessions() { sql "select count(*) from pg_stat_activity where datname = 'tq4_marrowdene' and application_name = 'SMTP Settings'"; }
await "the window never mapped" 40 has_visible Form1
shot started
log_from=$(stat -c %s "$server_log")
click 83 171   # Connect
connected() { [ "$(sessions)" -gt 0 ]; }
await "Connect made no connection" 120 connected
click 270 28   # Get SMTP Settings
# One row per company with SMTP toggles, as the load makes them.
expected=$(sql "select count(distinct entity) from lysglb.toggles where toggleid ilike '%smtp%'")
loaded() { [ "$(sql "select count(*) from smtp_stuff" 2>/dev/null || echo 0)" = "$expected" ] \
           && [ "$(sql "select smtp_host from smtp_stuff where _entity = 900" 2>/dev/null)" = localhost ]; }
await "the window did not load $expected companies" 240 loaded
shot loaded
echo "windows_zip_proof: SmtpSettings.exe connected to 127.0.0.1:$port and loaded $expected companies"

# Company 900 found with the find box and its row clicked, so the editors show
# it; its From address changed there, applied to it, its row ticked.
stuff() { sql "select $1 from smtp_stuff where _entity = 900" 2>/dev/null; }
xdotool key --window "$window" ctrl+f 2>/dev/null
xdotool type --delay 20 "Loopback Relay" 2>/dev/null
click 200 300   # the one row shown
click 908 48    # From Address
xdotool key ctrl+a 2>/dev/null
xdotool type --delay 20 "proof@loopback.example" 2>/dev/null
click 267 127   # Apply Settings to Current Record
applied() { [ "$(stuff smtp_from)" = proof@loopback.example ]; }
await "Apply did not change the company's From address" 40 applied
click 26 299    # its "Update DB" box
ticked() { [ "$(stuff _update)" = t ]; }
await "the row was not ticked" 40 ticked
shot applied
# The write-back, through its preview (Write is the default button).
click 720 614   # Set values on DB as Displayed in Grid
await "no preview of the write-back" 40 has_dialog "Preview of the write-back"
sleep 0.5       # drawn, for the screenshot
shot preview
xdotool key Return 2>/dev/null
written() { [ "$(sql "select togglevalue from lysglb.toggles where entity = 900 and toggleid = 'SMTP_FROM'")" = proof@loopback.example ]; }
await "Write did not write the change" 60 written
await "the preview stayed open" 40 no_dialog "Preview of the write-back"
shot written
# Exactly that change, for exactly that company: the rest byte for byte.
dump > "$work/toggles-after.txt"
sed 's/^900\tSMTP_FROM\trelay@loopback\.example\t/900\tSMTP_FROM\tproof@loopback.example\t/' \
    "$work/toggles-before.txt" > "$work/toggles-expected.txt"
cmp -s "$work/toggles-before.txt" "$work/toggles-expected.txt" && fail "the dump holds no From address of company 900"
diff "$work/toggles-expected.txt" "$work/toggles-after.txt" >&2 || fail "the write-back changed more than company 900's From address"
history="$WINEPREFIX/drive_c/users/Ωμέγα/AppData/Roaming/Marrowdene/SMTP Settings/history"
[ -n "$(ls -A "$history" 2>/dev/null)" ] || fail "the write-back is not in the history under %APPDATA% (C:\\users\\Ωμέγα\\AppData\\Roaming)"
echo "windows_zip_proof: SmtpSettings.exe wrote company 900's new From address back, and nothing else"

# The window's own mail check of the editors, with the new sender, trusting the
# test authority through Windows' certificate store.
session="relay $(($(grep -c ' (connect)$' "$work/smtp-record.txt") + 1))"   # the server numbers its sessions
click 267 166   # Check Server
checked() { grep -q "^$session (close)\$" "$work/smtp-record.txt"; }
await "the window's mail check did not reach the server" 120 checked
grep -q "^$session MAIL FROM:<proof@loopback.example>" "$work/smtp-record.txt" || fail "the window's check did not use the new sender"
[ "$(grep -m1 -oE "^$session (STARTTLS|AUTH)" "$work/smtp-record.txt")" = "$session STARTTLS" ] || fail "the window's check logged in before STARTTLS"
grep -q ' DATA' "$work/smtp-record.txt" && fail "the window's check delivered a message unasked"
await "no check dialog" 40 has_dialog "Check Mail Servers"
sleep 0.5
shot checked
xdotool key Escape 2>/dev/null
await "the check dialog stayed open" 40 no_dialog "Check Mail Servers"
echo "windows_zip_proof: SmtpSettings.exe checked the company's mail server (STARTTLS, login, no message)"

# The Log, saved as a user saves it (the Log tab's menu, "Save Log As...", the
# file dialog), into a folder of a drive letter and a non-ASCII name.
saved_dir='Protokolle Ωμέγα'
mkdir -p "$WINEPREFIX/drive_c/$saved_dir"
saved=$WINEPREFIX/drive_c/$saved_dir/smtp-settings-log.txt
click 116 225   # the Log tab
click 600 400 3
xdotool key Up Return 2>/dev/null   # the menu's last item
await "no Save Log As dialog" 40 has_dialog "Save Log As"
# Pasted: xdotool types characters outside the keyboard's map unreliably.
printf 'C:\\%s\\smtp-settings-log.txt' "$saved_dir" | xclip -quiet -selection clipboard >/dev/null 2>&1 &
pids+=($!)
pasteable() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "C:\\$saved_dir\\smtp-settings-log.txt" ]; }
await "the clipboard did not take the path" 40 pasteable
xdotool key End shift+Home ctrl+v 2>/dev/null
sleep 0.5
shot save-log
xdotool key Return 2>/dev/null
await "the Log was not saved to C:\\$saved_dir" 40 test -s "$saved"
await "the file dialog stayed open" 40 no_dialog "Save Log As"
shot log
mapfile -t passwords < <(sql "select distinct togglevalue from lysglb.toggles where upper(toggleid) = 'SMTP_PASSWORD'")
python3 "$root/scripts/log_matches_server.py" "$server_log" "$log_from" "SMTP Settings" tq4_marrowdene "$saved" \
    "${passwords[@]}" || fail "the Log does not hold what the server ran"
echo "windows_zip_proof: screenshots: $out/windows-zip-*.png"
echo "windows_zip_proof: done in $((SECONDS - started)) s"
