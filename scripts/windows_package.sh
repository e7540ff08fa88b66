#!/usr/bin/env bash
# Both programs for 64-bit Windows, from a clean clone: unpacks the Windows
# prefix (scripts/windows_prefix.sh), cross-builds with mingw-w64 against it
# and leaves in dist/ a ZIP that runs where it is unpacked and an NSIS
# installer. WINDOWS_BUILD_DIR: the build folder (build-windows);
# WINDOWS_BUILD_TESTING=ON builds the tests too (scripts/windows_check.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}
dist=$root/dist
started=$SECONDS

bash "$root/scripts/windows_deps.sh"
prefix=$build/prefix
bash "$root/scripts/windows_prefix.sh" "$prefix"

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
# -O2 as natively: at -O3 GCC 12 warns falsely inside std::string (-Wrestrict).
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64-qt.cmake" -DSMTP_WINDOWS_PREFIX="$prefix" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine_run.sh;$prefix" \
      -DBUILD_TESTING="${WINDOWS_BUILD_TESTING:-OFF}" >/dev/null
cmake --build "$build" -j"$jobs"
echo "windows_package: cross build done in $((SECONDS - started)) s"

mkdir -p "$dist"
(cd "$build" && cpack -G ZIP -B "$build/cpack" >/dev/null && cpack -G NSIS -B "$build/cpack" >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
for f in "$build/cpack/SmtpSettings-$version-win64.zip" "$build/cpack/SmtpSettings-$version-win64.exe"; do
    [ -f "$f" ] || { echo "windows_package: cpack made no $f" >&2; exit 1; }
    cp "$f" "$dist/"
    echo "windows_package: dist/$(basename "$f")"
done
echo "windows_package: done in $((SECONDS - started)) s"
