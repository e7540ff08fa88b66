#!/usr/bin/env bash
# The Windows leg of CI: both programs and their tests cross-built for 64-bit
# Windows against the Windows prefix (scripts/windows_package.sh, which also
# leaves the ZIP and the installer in dist/), the test programs run under wine
# by CTest (scripts/wine_run.sh as its emulator) against the PostgreSQL
# cluster it starts natively, reached over TCP on 127.0.0.1 through the
# Windows libpq.dll; then the unpacked ZIP in a WINEPREFIX of its own
# (scripts/windows_zip_proof.sh). The mail suites' SMTP servers come from
# the native helper (tests/native_helper.py), which CTest starts natively.
# First it checks that no POSIX-only
# interface is used outside files that say they are POSIX-only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINDOWS_BUILD_DIR=${WINDOWS_BUILD_DIR:-${BUILD_DIR:-$root/build}-windows}
build=$WINDOWS_BUILD_DIR
started=$SECONDS

# POSIX-only code stays in files marked so (and built on UNIX only).
forbidden='dlopen|dlsym|<dlfcn\.h>|<unistd\.h>|<fcntl\.h>|mkdtemp'
offenders=()
while IFS= read -r file; do
    head -n 5 "$root/$file" | grep -q 'POSIX only' || offenders+=("$file")
done < <(cd "$root" && git ls-files --cached --others --exclude-standard '*.cpp' '*.h' | xargs grep -lE "$forbidden" 2>/dev/null || true)
if [ ${#offenders[@]} -gt 0 ]; then
    echo "windows_check: POSIX-only calls outside files marked \"POSIX only\":" >&2
    (cd "$root" && grep -HnE "$forbidden" "${offenders[@]}") >&2
    exit 1
fi
echo "windows_check: no POSIX-only call outside POSIX-only files"

WINDOWS_BUILD_TESTING=ON bash "$root/scripts/windows_package.sh"

# A prefix of our own, thrown away after; the test programs need no display
# (the window's run on Qt's offscreen platform).
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/smtp-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
timeout 300 wine wineboot --init >/dev/null 2>&1 || true
cd "$build"
rc=0
ctest --output-on-failure --timeout 600 | tee "$build/wine-ctest.log" || rc=$?
# How many cases ran, from the test programs' own reports (CTest keeps them all).
log=$build/Testing/Temporary/LastTest.log
count() { grep -ao "\\[  $1 *\\] [0-9]* test" "$log" | awk '{s += $(NF - 1)} END {print s + 0}'; }
echo "windows_check: under wine $(count PASSED) test cases passed, $(count FAILED) failed, $(count SKIPPED) skipped"
mail=$(grep -E "Test +#[0-9]+: (ui_mail_tests|cli_tests|monitoring_tests) " "$build/wine-ctest.log" |
       awk '{s += $(NF - 1)} END {printf "%.0f", s}')
echo "windows_check: the mail suites (ui_mail_tests, cli_tests, monitoring_tests) took $mail s under wine"
# Keep to docs/install.md's list and tests/CMakeLists.txt's filters.
echo "windows_check: not run under wine: db_tests and connect_timeout (POSIX only),"
echo "  Cli.ProgressGoesToATerminalOnly and"
echo "  Cli.ATestMessageGoesOnlyWhenConfirmedOnTheTerminal (util-linux's script gives them a terminal),"
echo "  Monitoring.NodeExportersTextfileCollectorReadsTheMetrics (node_exporter is a Linux program)"
cleanup
trap - EXIT
[ "$rc" -eq 0 ] || { echo "windows_check: tests failed under wine" >&2; exit "$rc"; }

bash "$root/scripts/windows_zip_proof.sh" "$root/dist/SmtpSettings-"*"-win64.zip"
echo "windows_check: done in $((SECONDS - started)) s"
