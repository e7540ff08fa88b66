#!/usr/bin/env bash
# The part of the tool that needs no Qt, built for 64-bit Windows with
# mingw-w64 and tested under wine: the data-access layer with the Win32
# library loader, the statement texts, the working-table map and the editing
# logic, with their core tests and the loader's test over stand-in DLLs.
# First it checks that no POSIX-only interface is used outside files that
# say they are POSIX-only. Installs what it lacks (Debian packages).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-${BUILD_DIR:-$root/build}-windows}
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

packages=(cmake g++-mingw-w64-x86-64-posix wine wine64 googletest libpq-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    SUDO=
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "windows_check: need root (or sudo) to install ${missing[*]}" >&2; exit 1; }
        SUDO=sudo
    fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
    $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

jobs=$(nproc)
[ "$jobs" -gt 2 ] && jobs=2
# -O2 as natively: at -O3 GCC 12 warns falsely inside std::string (-Wrestrict).
cmake -S "$root" -B "$build" -DSMTP_CORE_ONLY=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
      -DCMAKE_CROSSCOMPILING_EMULATOR=wine >/dev/null
cmake --build "$build" -j"$jobs"
echo "windows_check: cross build done in $((SECONDS - started)) s"

# A prefix of our own, thrown away after; console programs need no display.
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
ctest --output-on-failure --timeout 300
echo "windows_check: done in $((SECONDS - started)) s"
