#!/usr/bin/env bash
# The Win32 zip CPack makes of the build: its contents listed and checked, then its
# cmptool.exe run under Wine on the sample from the unpacked folder alone.
#
#   check_zip.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(readlink -f "$1")
build_dir=$(readlink -f "$2")
work=$(mktemp -d /tmp/viv-zip-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_zip: $*" >&2; exit 1; }

cpack -G ZIP --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
zip=$(find "$work" -maxdepth 1 -name '*.zip')
[ -n "$zip" ] || fail "no zip made"
echo "== $(basename "$zip")"
listing=$(python3 -m zipfile -l "$zip")
echo "$listing"
for path in bin/VIVERE.dll bin/tevramn.dll bin/cmptool.exe bin/VADEVUZA.dll bin/TEVLOCN.dll \
            README.txt LICENSE THIRD-PARTY-NOTICES.txt include/vivere/vivere.h include/vivere/iofns.h \
            doc/host-guide.md doc/example/c_host.c; do
  grep -qF "/$path " <<<"$listing" || fail "$path is not in the zip"
done
python3 -m zipfile -e "$zip" "$work/unpacked"
# The licence, and the notice of what cmptool.exe has compiled in, with its text.
notice=$(find "$work/unpacked" -name THIRD-PARTY-NOTICES.txt)
grep -q "^MIT License" "$(find "$work/unpacked" -name LICENSE)" || fail "the zip's LICENSE is not the MIT licence"
for library in CLI11 "JSON for Modern C++" "GCC runtime"; do
  grep -q "^  $library (.*): compiled into" "$notice" || fail "the zip's notice does not credit $library"
done
grep -q "^Redistribution and use in source and binary forms" "$notice" || fail "the zip's notice lacks CLI11's licence text"
bin=$(find "$work/unpacked" -name cmptool.exe -printf '%h\n')
# The stand-ins in the zip are the ones without the tests' hooks.
for dll in "$bin"/*.dll; do
  if i686-w64-mingw32-objdump -p "$dll" | grep -qE '\] (TagTest|PlatHook)'; then
    fail "$(basename "$dll") exports test hooks"
  fi
done
cp "$source_dir/samples/sample.cmp" "$work/"
cd "$work"
info=$(wine "$bin/cmptool.exe" info sample.cmp </dev/null | tr -d '\r')
echo "$info"
grep -qx "width: 240" <<<"$info" || fail "cmptool.exe info"
wine "$bin/cmptool.exe" to-cals sample.cmp sample.cal </dev/null
[ "$(stat -c %s sample.cal)" = $((2048 + 291)) ] || fail "the CALS file cmptool.exe wrote"
echo "cmptool.exe from the zip: info and to-cals of the sample under Wine"
