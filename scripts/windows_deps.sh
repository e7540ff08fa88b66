#!/usr/bin/env bash
# Installs the Debian packages the Windows build, its package and its tests
# under wine need, if any is missing.
set -euo pipefail
exec bash "$(dirname "$0")/install_packages.sh" \
    cmake g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 qt6-base-dev qt6-base-dev-tools \
    googletest libpq-dev nsis wine wine64 xz-utils xvfb xauth xdotool xclip imagemagick \
    postgresql postgresql-contrib python3-aiosmtpd openssl
