#!/usr/bin/env bash
# Runs each fuzz target (fuzz/) from its seeds in fuzz/corpus/<name> for a
# bounded time; what it finds is kept in the build tree, never in the seeds.
#   fuzz.sh                 7 s each, about a minute in all (CI)
#   fuzz.sh 600             ten minutes each
#   fuzz.sh 600 reply       one target
# A crash or a broken promise stops it and names the input that caused it;
#   build-asan/fuzz/fuzz_NAME INPUT     runs that input again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$(date +%s)
seconds=${1:-7}
shift || true
names=("$@")
# Every target, as fuzz/CMakeLists.txt finds them: one fuzz/fuzz_NAME.cpp each.
if [ ${#names[@]} -eq 0 ]; then
    for source in "$root"/fuzz/fuzz_*.cpp; do
        name=${source##*/fuzz_}
        names+=("${name%.cpp}")
    done
fi
for name in "${names[@]}"; do
    [ -f "$root/fuzz/fuzz_$name.cpp" ] || { echo "fuzz: no target $name (fuzz/fuzz_$name.cpp)" >&2; exit 2; }
    [ -d "$root/fuzz/corpus/$name" ] || { echo "fuzz: $name has no seeds in fuzz/corpus/$name" >&2; exit 2; }
done
build=${SANITIZE_BUILD_DIR:-${BUILD_DIR:-$root/build}-asan}
mkdir -p "$build/fuzz"
bash "$root/scripts/sanitize_build.sh" "${names[@]/#/fuzz_}" > "$build/fuzz/build.log" 2>&1 \
    || { tail -n 80 "$build/fuzz/build.log"; exit 1; }
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}
status=0
for name in "${names[@]}"; do
    work=$build/fuzz/corpus/$name found=$build/fuzz/found/$name
    mkdir -p "$work" "$found"
    echo "fuzz: $name for $seconds s"
    # New inputs go to the first folder; the seeds are only read.
    if ! "$build/fuzz/fuzz_$name" "$work" "$root/fuzz/corpus/$name" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$found/" \
        > "$build/fuzz/$name.log" 2>&1; then
        tail -n 60 "$build/fuzz/$name.log"
        echo "fuzz: $name failed; the input is in $found" >&2
        status=1
    else
        grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz/$name.log" | sed "s/^/  /"
    fi
done
echo "fuzz: $(( $(date +%s) - start )) s"
exit $status
