#!/usr/bin/env bash
# Builds a 64-bit Windows prefix (mingw-w64, posix threads, shared libraries) from Debian's own source packages:
# Qt 6 qtbase (Core, Gui, Widgets, Test; no network, sql, dbus, opengl, printsupport, xml; tablet events off
# because Debian's source drops the WinTab header), OpenSSL, libpq (PostgreSQL's client only), libcurl
# (Schannel: the Windows certificate store) and c-ares. Output: $OUT/mingw-prefix.tar.xz and $OUT/MANIFEST.
# usage: windows_build_prefix.sh WORKDIR OUT   (needs deb-src lines in the apt sources; each step is skipped once done)
set -euo pipefail
W=${1:?workdir}; OUT=${2:?outdir}; P=$W/prefix; J=$(nproc); T=x86_64-w64-mingw32
mkdir -p "$W" "$OUT" "$P"; cd "$W"
cat > "$W/mingw.cmake" <<EOT
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $T-gcc-posix)
set(CMAKE_CXX_COMPILER $T-g++-posix)
set(CMAKE_RC_COMPILER $T-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$T $P)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOT
step() { [ -f "$W/.done-$1" ]; }
done_() { touch "$W/.done-$1"; echo "built: $1"; }
src() {  # package[=version], directory glob
  ls -d "$W"/$2 >/dev/null 2>&1 && return
  # only the upstream tarball is used; a mirror may lack the newest packaging files, so that is no failure
  apt-get source --download-only "$1" >/dev/null 2>&1 || ls "$W"/${1%%=*}_*.orig.tar.* >/dev/null
  for t in "$W"/${1%%=*}_*.orig.tar.*; do case $t in *.asc) ;; *) tar xf "$t" ;; esac; done
}
if ! step qt; then
  src qt6-base 'qtbase-everywhere-src-*'; Q=$(ls -d "$W"/qtbase-everywhere-src-*/ | head -1)
  # Qt 6.4's windows plugin asks for the dynamic-GL context even when OpenGL is off
  sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
    "$Q/src/plugins/platforms/windows/qwindowswindow.cpp"
  cmake -S "$Q" -B "$W/qt-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$W/mingw.cmake" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DCMAKE_INSTALL_PREFIX="$P" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_network=OFF -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF -DFEATURE_system_zlib=OFF > "$W/qt-configure.log"
  ninja -C "$W/qt-build" -j"$J" > "$W/qt-build.log"
  cmake --install "$W/qt-build" > /dev/null; done_ qt
fi
if ! step openssl; then
  src openssl 'openssl-3*'; O=$(ls -d "$W"/openssl-3*/ | head -1)
  (cd "$O" && ./Configure mingw64 --cross-compile-prefix=$T- --prefix="$P" --libdir=lib shared no-tests \
     > "$W/ssl-configure.log" && make -j"$J" > "$W/ssl-build.log" 2>&1 && make install_sw > /dev/null)
  done_ openssl
fi
if ! step libpq; then
  src postgresql-15=15.18-0+deb12u1 'postgresql-15.*'; G=$(ls -d "$W"/postgresql-15.*/ | head -1)
  (cd "$G" && ./configure --host=$T --prefix="$P" --without-readline --without-zlib --without-icu --with-ssl=openssl \
     --with-includes="$P/include" --with-libraries="$P/lib" > "$W/pg-configure.log" \
   && make -C src/include install > /dev/null && make -C src/common -j"$J" > /dev/null 2>&1 \
   && make -C src/port -j"$J" > /dev/null 2>&1 && make -C src/interfaces/libpq -j"$J" > "$W/pq-build.log" 2>&1 \
   && make -C src/interfaces/libpq install > /dev/null)
  done_ libpq
fi
if ! step curl; then
  src curl 'curl-7*'; C=$(ls -d "$W"/curl-7*/ | head -1)
  cmake -S "$C" -B "$W/curl-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$W/mingw.cmake" -DCMAKE_INSTALL_PREFIX="$P" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DBUILD_CURL_EXE=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF -DENABLE_MANUAL=OFF \
    -DBUILD_TESTING=OFF -DCURL_DISABLE_LDAP=ON > "$W/curl-configure.log"
  ninja -C "$W/curl-build" -j"$J" > "$W/curl-build.log" && cmake --install "$W/curl-build" > /dev/null
  done_ curl
fi
if ! step cares; then
  src c-ares 'c-ares-1*'; A=$(ls -d "$W"/c-ares-1*/ | head -1)
  cmake -S "$A" -B "$W/cares-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$W/mingw.cmake" -DCMAKE_INSTALL_PREFIX="$P" \
    -DCMAKE_BUILD_TYPE=Release -DCARES_SHARED=ON -DCARES_STATIC=OFF -DCARES_BUILD_TOOLS=OFF > "$W/cares-configure.log"
  ninja -C "$W/cares-build" -j"$J" > "$W/cares-build.log" && cmake --install "$W/cares-build" > /dev/null
  done_ cares
fi
# the mingw runtime DLLs beside the others (posix thread model)
for d in libstdc++-6.dll libgcc_s_seh-1.dll; do cp "$(find /usr/lib/gcc/$T -path '*posix*' -name "$d" | head -1)" "$P/bin/"; done
cp /usr/$T/lib/libwinpthread-1.dll "$P/bin/"
$T-strip --strip-unneeded "$P"/bin/*.dll "$P"/plugins/*/*.dll 2>/dev/null || true
v() { basename "$(ls -d "$W"/$1 | head -1)"; }
{ echo "A 64-bit Windows prefix: mingw-w64 gcc $($T-g++-posix -dumpversion) (posix threads), shared libraries, built $(date -u +%F)"
  echo "from Debian's source packages with build-prefix.sh:"
  echo "  $(v 'qtbase-everywhere-src-*')  Core Gui Widgets Test; platforms windows, offscreen, minimal; styles; no network/sql/dbus/opengl/printsupport/xml; tablet events off"
  echo "  $(v 'openssl-3*')  shared (libssl-3-x64.dll, libcrypto-3-x64.dll)"
  echo "  $(v 'postgresql-15.*')  libpq only (libpq.dll), with OpenSSL"
  echo "  $(v 'curl-7*')  libcurl.dll over Schannel (the Windows certificate store)"
  echo "  $(v 'c-ares-1*')  libcares.dll"
  echo "  the mingw runtime: libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll"
  echo "Layout: bin/ (DLLs), lib/ (import libraries; cmake/ packages), include/, plugins/, mkspecs/."
  echo "Qt's host tools (moc, rcc, uic) are Debian's qt6-base-dev-tools of the same version: configure with"
  echo "  -DCMAKE_PREFIX_PATH=PREFIX -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake"
  echo "and a toolchain whose CMAKE_FIND_ROOT_PATH holds PREFIX beside /usr/x86_64-w64-mingw32."; } > "$OUT/MANIFEST"
tar -C "$P" -cJf "$OUT/mingw-prefix.tar.xz" .
(cd "$OUT" && sha256sum mingw-prefix.tar.xz) >> "$OUT/MANIFEST"
ls -la "$OUT"
