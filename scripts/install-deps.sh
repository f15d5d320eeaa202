#!/usr/bin/env bash
# Installs the Debian packages the project needs: with no argument every package the
# build, the tools and the tests need; with --demo only what scripts/run-sample.sh
# needs to build cmptool and show the sample. --list prints the names and installs
# nothing. Safe to run again: apt-get skips what is already there.
#
#   install-deps.sh [--demo] [--list]
set -euo pipefail

# Building the driver and cmptool (release preset, manual page included), and the
# readers the demo checks its outputs with.
DEMO_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 help2man
  libtiff-dev libpng-dev libcurl4-openssl-dev libssl-dev nettle-dev libcli11-dev
  nlohmann-json3-dev libtesseract-dev tesseract-ocr-eng
  libtiff-tools qpdf graphicsmagick gdal-bin
)
# The rest: tests, sanitizers and fuzzing, the Win32 build under Wine, packaging.
TEST_PACKAGES=(
  git ca-certificates
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-i686 mingw-w64-tools binutils-mingw-w64-i686
  wine wine32:i386
  python3-pyftpdlib
  clang libclang-rt-14-dev
  openssl poppler-utils ghostscript mupdf-tools img2pdf
  util-linux lintian man-db
  # The order of a run's syncs and renames, traced.
  strace
)

demo=0
list=0
for argument in "$@"; do
  case "$argument" in
    --demo) demo=1 ;;
    --list) list=1 ;;
    *) echo "usage: install-deps.sh [--demo] [--list]" >&2; exit 2 ;;
  esac
done
packages=("${DEMO_PACKAGES[@]}")
if [ "$demo" = 0 ]; then
  packages+=("${TEST_PACKAGES[@]}")
fi
if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$demo" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# Several builds may install at once: one at a time, waiting for the package lock
# rather than failing.
exec 9>/var/lock/vivere-install-deps.lock
flock 9
apt_opts=(-o DPkg::Lock::Timeout=900)
apt-get "${apt_opts[@]}" update -qq
apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
