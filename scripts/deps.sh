#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, if any is missing.
set -euo pipefail
exec bash "$(dirname "$0")/install_packages.sh" \
    build-essential cmake qt6-base-dev libgl-dev libpq-dev libpq5 libgtest-dev \
    postgresql postgresql-contrib xvfb xauth fonts-liberation2 \
    desktop-file-utils appstream dpkg-dev \
    libcurl4-openssl-dev python3-aiosmtpd openssl \
    libc-ares-dev pkg-config python3-dnslib prometheus-node-exporter
