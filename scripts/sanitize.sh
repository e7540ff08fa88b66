#!/usr/bin/env bash
# Every native suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# against the same throwaway PostgreSQL and loopback mail servers as
# scripts/test.sh. Any report fails the run: the program that made it stops
# there, and every report also goes to a file, so that one from a program a
# test starts (smtp-settings-check) cannot hide in that test's captured output.
#   sanitize.sh [CTEST ARGS...]       e.g. sanitize.sh -R ui_mail_tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
bash "$root/scripts/sanitize_build.sh"
build=${SANITIZE_BUILD_DIR:-${BUILD_DIR:-$root/build}-asan}
reports=$build/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
common="halt_on_error=1:log_path=$reports/report:symbolize=1"
export ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="$common:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
export QT_QPA_PLATFORM=offscreen
cd "$build"
status=0
# The package's files are checked by the normal build; here only code runs.
ctest --output-on-failure -E '^pkg_(install|deb)$' "$@" || status=$?
if compgen -G "$reports/report*" >/dev/null; then
    for f in "$reports"/report*; do
        echo "==== $f"
        cat "$f"
    done
    echo "sanitize: the sanitizers reported the faults above" >&2
    status=1
fi
echo "sanitize: $(( $(date +%s) - start )) s"
exit $status
