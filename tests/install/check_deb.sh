#!/usr/bin/env bash
# The Debian package CPack makes of the build: its contents listed, its dependencies
# (found by dpkg-shlibdeps from what the installed files link) shown, and lintian run
# over it, which must report no error.
#
#   check_deb.sh BUILD_DIR
set -euo pipefail
build_dir=$(readlink -f "$1")
work=$(mktemp -d /tmp/viv-deb-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(find "$work" -maxdepth 1 -name '*.deb')
[ -n "$deb" ] || fail "no package made"
echo "== $(basename "$deb")"
dpkg-deb --contents "$deb" | awk '{print $1, $NF}'
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
# The packages of libraries the installed files link, found from the link: the C
# library, the internet library's libcurl, cmptool's libtiff and libpng, and its OCR
# module's libtesseract.
for package in libc6 libcurl4 libtiff6 libpng16-16 libtesseract5; do
  grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "$package is not among the dependencies"
done
contents=$(dpkg-deb --contents "$deb")
for path in usr/bin/cmptool /vivere/VIVERE.so /vivere/VIVPLAT.so /vivere/cmptool_ocr.so usr/include/vivere/vivere.h \
            /cmake/VIVERE/VIVEREConfig.cmake /pkgconfig/vivere.pc usr/share/man/man1/cmptool.1.gz \
            usr/share/doc/vivere/copyright usr/share/doc/vivere/host-guide.md; do
  grep -qF "$path" <<<"$contents" || fail "$path is not in the package"
done
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
echo "lintian: no errors"
