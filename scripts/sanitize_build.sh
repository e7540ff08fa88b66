#!/usr/bin/env bash
# Configures and builds the instrumented tree beside the normal one
# ($SANITIZE_BUILD_DIR, else $BUILD_DIR-asan, else build-asan): clang, AddressSanitizer and
# UndefinedBehaviorSanitizer on every target, and the fuzz targets.
#   sanitize_build.sh [TARGET...]     (none: everything)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
# clang with its sanitizer and libFuzzer runtimes; llvm for llvm-symbolizer's stack traces.
bash "$root/scripts/install_packages.sh" clang libclang-rt-14-dev llvm
build=${SANITIZE_BUILD_DIR:-${BUILD_DIR:-$root/build}-asan}
# -O1: a fraction of -O0's run time, and every report still points at its line.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DSMTP_SANITIZE=ON -DSMTP_FUZZ=ON >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
