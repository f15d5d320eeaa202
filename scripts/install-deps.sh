#!/usr/bin/env bash
# Installs every Debian package the build, the tools and the tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# Several builds may install at once: one at a time, waiting for the package lock
# rather than failing.
exec 9>/var/lock/vivere-install-deps.lock
flock 9
apt_opts=(-o DPkg::Lock::Timeout=900)
apt-get "${apt_opts[@]}" update -qq
apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config git ca-certificates \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  libtiff-dev libtiff-tools libpng-dev libcurl4-openssl-dev libssl-dev \
  g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686 \
  wine wine32:i386 \
  gdal-bin graphicsmagick \
  python3 python3-pyftpdlib \
  clang libclang-rt-14-dev \
  openssl qpdf libcli11-dev nlohmann-json3-dev poppler-utils ghostscript mupdf-tools img2pdf \
  libtesseract-dev tesseract-ocr-eng \
  util-linux >/dev/null
