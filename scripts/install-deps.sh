#!/usr/bin/env bash
# Installs the Debian packages the project needs: with no argument every package the
# build, the tools and the tests need; with --demo only what scripts/run-sample.sh
# needs to build cmptool and show the sample. --list prints the names and installs
# nothing. Safe to run again: apt-get skips what is already there.
#
#   install-deps.sh [--demo] [--list]
set -euo pipefail

# Configuring the release preset (which looks for help2man and every library) and
# building cmptool, and the readers the demo checks its outputs with.
DEMO_PACKAGES=(
  build-essential cmake ninja-build pkg-config python3 help2man
  libtiff-dev libpng-dev libcurl4-openssl-dev libssl-dev nettle-dev libcli11-dev
  nlohmann-json3-dev libtesseract-dev
  libtiff-tools qpdf graphicsmagick gdal-bin
)
# The rest: tests, sanitizers and fuzzing, the Win32 build under Wine, packaging.
TEST_PACKAGES=(
  git ca-certificates
  # --ocr's English, which the demo does not run
  tesseract-ocr-eng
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
# Archive-grade outputs judged by readers no one here wrote: PDFBox's Preflight for
# PDF/A-1b (on a headless Java runtime with the activation and JAXB libraries it
# loads), and ImageMagick for CALS files.
ARCHIVE_CHECK_PACKAGES=(
  default-jre-headless libpdfbox2-java libactivation-java libjaxb-api-java
  imagemagick
)
# The scale-out tests: a Slurm controller and node with munge on this machine, and GNU
# parallel over ssh to test hosts in network namespaces. The tests start these daemons
# themselves, on configurations of their own; none is started as a system service.
SCALEOUT_PACKAGES=(
  slurmctld slurmd slurm-client munge
  openssh-server openssh-client parallel iproute2
)
# The Win32 cmptool's codec and OCR libraries, which Debian ships for mingw-w64 only
# as sources: zlib is packaged; the others are cross-built by the win32 build tree
# from the source packages below, unpacked with Debian's patches applied (apt-get
# source, from a deb-src line for the archive this machine uses) into
# CROSS_SOURCES_DIR. The eng language data goes into the zip.
CROSS_PACKAGES=(dpkg-dev libz-mingw-w64-dev tesseract-ocr-eng)
CROSS_SOURCES=(tiff libpng1.6 leptonlib tesseract)
CROSS_SOURCES_DIR=${VIVERE_CROSS_SOURCES:-/var/cache/vivere/cross-sources}

# The style check (scripts/check-style.sh): clang-format.
STYLE_PACKAGES=(
  clang-format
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
  packages+=("${TEST_PACKAGES[@]}" "${SCALEOUT_PACKAGES[@]}" "${ARCHIVE_CHECK_PACKAGES[@]}"
             "${CROSS_PACKAGES[@]}" "${STYLE_PACKAGES[@]}")
  # pdf.js runs under Node.js from the npm registry: the machine's own Node.js and npm
  # where they are, else Debian's.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    packages+=(nodejs npm)
  fi
fi
if [ "$list" = 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
if [ "$demo" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# The deb-src line: every deb entry of the machine's own sources, as deb-src, so that
# apt's signed Sources lists vouch for what apt-get source fetches.
AddSourceLines() {
  local list=/etc/apt/sources.list.d/vivere-deb-src.sources
  [ -e "$list" ] && return 0
  local from=()
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] && grep -qE '^URIs:.*debian' "$file" && from+=("$file")
  done
  if [ "${#from[@]}" -gt 0 ]; then
    sed -e 's/^Types:.*$/Types: deb-src/' "${from[@]}" >"$list.tmp"
  elif [ -e /etc/apt/sources.list ]; then
    list=/etc/apt/sources.list.d/vivere-deb-src.list
    sed -n -e 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >"$list.tmp"
  else
    echo "install-deps.sh: no Debian deb line to derive a deb-src line from" >&2
    return 1
  fi
  mv "$list.tmp" "$list"
}

# Unpacks each cross-built source package, with Debian's patches applied, into
# CROSS_SOURCES_DIR/PACKAGE_VERSION (the build takes the newest). apt-get checks what
# it fetches against the signed Sources lists and skips files already there, so a
# rerun fetches only a newer version.
FetchCrossSources() {
  mkdir -p "$CROSS_SOURCES_DIR"
  cd "$CROSS_SOURCES_DIR"
  local package dsc empty report
  # apt-get names only files it has yet to fetch: it is asked from an empty folder.
  empty=$(mktemp -d)
  for package in "${CROSS_SOURCES[@]}"; do
    dsc=$(cd "$empty" && apt-get -qq source --print-uris "$package" | sed -n "s/^'[^']*' \([^ ]*\.dsc\) .*/\1/p")
    if [ -z "$dsc" ]; then
      echo "install-deps.sh: apt-get source finds no $package" >&2
      return 1
    fi
    [ -d "${dsc%.dsc}" ] && continue
    # The uploader's signature needs debian-keyring to check; the hashes in the .dsc,
    # which apt checked against its signed lists, vouch for the rest. Reports are
    # shown only on failure.
    rm -rf "${dsc%.dsc}.tmp"
    if ! report=$(apt-get "${apt_opts[@]}" -qq source --download-only "$package" 2>&1) ||
       ! report=$(dpkg-source -x "$dsc" "${dsc%.dsc}.tmp" 2>&1); then
      echo "$report" >&2
      return 1
    fi
    mv "${dsc%.dsc}.tmp" "${dsc%.dsc}"
  done
  rmdir "$empty"
  cd - >/dev/null
}

# Several builds may install at once: one at a time, waiting for the package lock
# rather than failing.
exec 9>/var/lock/vivere-install-deps.lock
flock 9
apt_opts=(-o DPkg::Lock::Timeout=900)
if [ "$demo" = 0 ]; then
  AddSourceLines
fi
apt-get "${apt_opts[@]}" update -qq
# Packages that bring a daemon (sshd, munged, slurmctld, slurmd) would start it as a
# system service: a policy of our own refuses every start while installing, and the
# machine's own policy, if it has one, is put back afterwards, whatever happens. Those
# this run installs for the first time are kept from starting at boot as well; a service
# the machine already had is left as it was.
declare -A services=([openssh-server]=ssh [munge]=munge [slurmctld]=slurmctld [slurmd]=slurmd)
new_services=()
for package in "${!services[@]}"; do
  if [ "$demo" = 0 ] && ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    new_services+=("${services[$package]}")
  fi
done
policy=/usr/sbin/policy-rc.d
policy_saved=
restore_policy() {
  rm -f "$policy"
  if [ -n "$policy_saved" ]; then mv "$policy_saved" "$policy"; fi
}
trap restore_policy EXIT
if [ -e "$policy" ]; then
  policy_saved=$(mktemp "$policy.vivere-XXXXXX")
  mv "$policy" "$policy_saved"
fi
printf '#!/bin/sh\n# Installing the project'"'"'s packages: no service starts.\nexit 101\n' >"$policy"
chmod 755 "$policy"
apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
for service in "${new_services[@]}"; do
  if command -v systemctl >/dev/null; then systemctl disable --quiet "$service.service" 2>/dev/null || true; fi
  if [ -e "/etc/init.d/$service" ]; then update-rc.d "$service" disable >/dev/null 2>&1 || true; fi
done
if [ "$demo" = 0 ]; then
  FetchCrossSources
fi
