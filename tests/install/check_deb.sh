#!/usr/bin/env bash
# The Debian packages CPack makes of the build, as a packager and a user meet them:
# - four packages, split as Debian splits a library and its tools, laid out for /usr
#   with the modules in the multiarch library folder, each with its Multi-Arch field,
#   its dependencies (dpkg-shlibdeps' and the split's own), no maintainer script (no
#   ldconfig), a copyright file in Debian's machine-readable format and a real
#   Maintainer and Homepage;
# - lintian over each: no error, and no warning but the ones listed below;
# - installed with dpkg (as root): cmptool runs, its manual page shows, a C host
#   built from the guide's include form with pkg-config and with find_package runs
#   against /usr, then everything is purged and nothing of it is left.
# Installing holds a lock, so that two runs (of this build or another) never install
# or purge at once; the packages are purged whatever the outcome.
#
#   check_deb.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(readlink -f "$1")
build_dir=$(readlink -f "$2")
work=$(mktemp -d /tmp/viv-deb-XXXXXX)
installed=0
packages=(libvivere libvivere-dev cmptool cmptool-ocr)
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
modules=usr/lib/$triplet/vivere

# Warnings lintian may give, each with the reason it stays:
# - initial-upload-closes-no-bugs: the packages are built from the project's tree,
#   not uploaded to Debian, so their first changelog entry closes no ITP bug.
expected_warnings=(
  "initial-upload-closes-no-bugs"
)

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
declare -A deb
for package in "${packages[@]}"; do
  deb[$package]=$(find "$work" -maxdepth 1 -name "${package}_*.deb")
  [ -n "${deb[$package]}" ] || fail "no package $package made: $(ls "$work")"
done
[ "$(find "$work" -maxdepth 1 -name '*.deb' | wc -l)" = ${#packages[@]} ] \
  || fail "packages other than ${packages[*]}: $(ls "$work"/*.deb)"

field() { dpkg-deb --field "${deb[$1]}" "$2"; }
has_dependency() {  # package field name
  grep -qE "(^|, )$3( |,|$)" <<<"$(field "$1" "$2")" || fail "$1's $2 lacks $3: $(field "$1" "$2")"
}
version=$(field libvivere Version)
for package in "${packages[@]}"; do
  echo "== $(basename "${deb[$package]}")"
  dpkg-deb --contents "${deb[$package]}" | awk '{print $1, $NF}'
  for name in Depends Recommends Suggests Multi-Arch Section Maintainer Homepage; do
    value=$(field "$package" "$name")
    [ -z "$value" ] || echo "$name: $value"
  done
  # A real maintainer and home page: the project's own, no placeholder.
  maintainer=$(field "$package" Maintainer)
  [[ "$maintainer" =~ ^"The VIVERE authors <"[a-z.]+"@vivere-project.org>"$ ]] \
    || fail "$package's Maintainer is $maintainer"
  [ "$(field "$package" Homepage)" = "https://vivere-project.org/" ] \
    || fail "$package's Homepage is $(field "$package" Homepage)"
  # No maintainer scripts: nothing to run at install, ldconfig least of all.
  control=$(dpkg-deb --ctrl-tarfile "${deb[$package]}" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | xargs)
  [ "$control" = "control md5sums" ] || fail "$package's control archive holds: $control"
  # Its copyright file, in the machine-readable format, with the project's licence.
  copyright=$(dpkg-deb --fsys-tarfile "${deb[$package]}" | tar -xO "./usr/share/doc/$package/copyright")
  head -1 <<<"$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    || fail "$package's copyright file is not in the machine-readable format"
  grep -qx "License: Expat" <<<"$copyright" || fail "$package's copyright names no Expat licence"
  grep -q "Copyright: .*The VIVERE authors" <<<"$copyright" || fail "$package's copyright names no holder"
done

# Where each package puts its files, and what it depends on.
contents() { dpkg-deb --contents "${deb[$1]}" | awk '{print $NF}' | sed 's|^\./||'; }
expect_files() {  # package path...
  local package=$1 listing
  shift
  listing=$(contents "$package")
  for path; do
    grep -qxF "$path" <<<"$listing" || fail "$path is not in $package"
  done
}
expect_files libvivere "$modules/"{VIVERE,VIVPLAT,VADEVUZA,TEVLOCN,tevramn,WININET}.so
expect_files libvivere-dev usr/include/vivere/vivere.h usr/include/vivere/taglib.h \
  "usr/lib/$triplet/cmake/VIVERE/VIVEREConfig.cmake" "usr/lib/$triplet/pkgconfig/vivere.pc" \
  usr/share/doc/libvivere-dev/host-guide.md usr/share/doc/libvivere-dev/example/c_host.c
expect_files cmptool usr/bin/cmptool usr/share/man/man1/cmptool.1.gz
expect_files cmptool-ocr "$modules/cmptool_ocr.so"
# Nothing outside /usr, nothing in a folder that is not multiarch, no generic header
# name straight under /usr/include.
for package in "${packages[@]}"; do
  if contents "$package" | grep -v -e '/$' -e '^$' \
      | grep -vE "^usr/(bin|include/vivere|lib/$triplet|share/(doc/$package|man/man1))/"; then
    fail "$package has the files above outside Debian's folders"
  fi
done
[ "$(field libvivere Multi-Arch)" = same ] || fail "libvivere is not Multi-Arch: same"
[ "$(field libvivere-dev Multi-Arch)" = same ] || fail "libvivere-dev is not Multi-Arch: same"
[ "$(field cmptool Multi-Arch)" = foreign ] || fail "cmptool is not Multi-Arch: foreign"
[ "$(field cmptool-ocr Multi-Arch)" = same ] || fail "cmptool-ocr is not Multi-Arch: same"
for dependency in libc6 libcurl4 libssl3; do has_dependency libvivere Depends "$dependency"; done
has_dependency libvivere-dev Depends "libvivere \(= $version\)"
for dependency in "libvivere \(= $version\)" libtiff6 libpng16-16 libnettle8; do
  has_dependency cmptool Depends "$dependency"
done
has_dependency cmptool Suggests cmptool-ocr
for dependency in "cmptool \(= $version\)" libtesseract5 liblept5; do
  has_dependency cmptool-ocr Depends "$dependency"
done
has_dependency cmptool-ocr Recommends tesseract-ocr-eng
# cmptool is position-independent, as Debian's hardening asks.
dpkg-deb --fsys-tarfile "${deb[cmptool]}" | tar -xO ./usr/bin/cmptool >"$work/cmptool"
readelf -h "$work/cmptool" | grep -q 'Type: *DYN' || fail "the packaged cmptool is not position-independent"

# lintian over each package: no error, and only the warnings listed above.
for package in "${packages[@]}"; do
  set +e
  report=$(lintian --fail-on error --tag-display-limit 0 "${deb[$package]}" 2>&1)
  status=$?
  set -e
  echo "lintian $package:"
  sed 's/^/  /' <<<"$report"
  [ "$status" = 0 ] || fail "lintian reports errors for $package"
  while read -r line; do
    [ -n "$line" ] || continue
    tag=$(awk '{print $3}' <<<"$line")
    printf '%s\n' "${expected_warnings[@]}" | grep -qxF "$tag" \
      || fail "lintian gives $package a warning not expected: $line"
  done < <(grep -E '^[EW]: ' <<<"$report" || true)
done

# Installed: as root only, one run at a time on this machine.
if [ "$(id -u)" != 0 ]; then
  echo "not root: the packages are checked but not installed"
  exit 0
fi
exec 8>/var/lock/vivere-deb-install.lock
flock 8
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q ' installed$'; then
    fail "$package is already installed on this machine; this check installs and purges its own"
  fi
done
installed=1
dpkg -i "${deb[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
cp "$source_dir/samples/sample.cmp" "$work/"
(cd "$work" && cmptool info sample.cmp) | grep -qx "width: 240" || fail "the installed cmptool's info"
(cd "$work" && cmptool to-pdf --ocr sample.cmp sample.pdf) || fail "the installed cmptool's to-pdf --ocr"
LC_ALL=C MANWIDTH=100 man cmptool 2>/dev/null | grep -q "^ENVIRONMENT" || fail "man cmptool"
echo "installed: cmptool info and to-pdf --ocr of the sample, man cmptool"

# The guide's C host, with the include form the guide gives, against /usr: built with
# pkg-config and with find_package, each run as the guide shows.
doc=/usr/share/doc/libvivere-dev
check_c_host() {  # program
  python3 "$source_dir/docs/example/check_example.py" --guide "$doc/host-guide.md" \
    --source "$doc/example/c_host.c" --fixture "$source_dir/tests/data/page_noise.cmp" \
    --scratch "$work/scratch-$(basename "$(dirname "$1")")" -- "$1" >/dev/null \
    || fail "$1 does not do what the guide shows"
}
driver=$(pkg-config --variable=driver vivere)
[ "$driver" = "/$modules/VIVERE.so" ] || fail "pkg-config gives the driver as $driver"
mkdir -p "$work/pc-build"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/pc-build/c_host" "$doc/example/c_host.c" \
  -DVIVERE_DRIVER="\"$driver\"" $(pkg-config --cflags --libs vivere) -ldl
check_c_host "$work/pc-build/c_host"
readelf -d "$work/pc-build/c_host" | grep -E 'RUNPATH' | grep -qF "[/$modules]" \
  || fail "c_host's RUNPATH is not /$modules: $(readelf -d "$work/pc-build/c_host" | grep RUNPATH)"
cmake -S "$doc/example" -B "$work/cmake-build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-build" >/dev/null
check_c_host "$work/cmake-build/c_host"
echo "installed: the C host built with pkg-config and find_package against /usr, and run"

# Purged, the packages leave nothing behind.
dpkg --purge "${packages[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "purge failed"; }
installed=0
for path in "/$modules" /usr/include/vivere "/usr/lib/$triplet/cmake/VIVERE" \
            "/usr/lib/$triplet/pkgconfig/vivere.pc" /usr/bin/cmptool /usr/share/man/man1/cmptool.1.gz \
            /usr/share/doc/libvivere /usr/share/doc/libvivere-dev /usr/share/doc/cmptool \
            /usr/share/doc/cmptool-ocr; do
  [ ! -e "$path" ] || fail "$path is left after the purge"
done
echo "purged: nothing left"
