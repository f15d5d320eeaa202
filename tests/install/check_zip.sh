#!/usr/bin/env bash
# The Win32 zip CPack makes of the build: its contents listed and checked, then its
# cmptool.exe run on the sample with every command from the unpacked folder alone,
# under a Wine prefix booted for it, the outputs judged by native readers.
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
# What cmptool.exe and its OCR module are built from: the versions, and each library
# credited in the notice with its licence text; the language data is there.
for path in third-party/versions.txt bin/cmptool_ocr.dll bin/libwinpthread-1.dll bin/tessdata/eng.traineddata; do
  grep -qF "/$path " <<<"$listing" || fail "$path is not in the zip"
done
for library in libtiff libpng Leptonica Tesseract zlib "Tesseract's English data" \
               "mingw-w64 runtime and winpthreads"; do
  grep -q "^  $library (.*): compiled into" "$notice" || fail "the zip's notice does not credit $library"
done
for text in "Permission to use, copy, modify, distribute, and sell this software" \
            "COPYRIGHT NOTICE, DISCLAIMER, and LICENSE" "Apache License" "Leptonica"; do
  grep -q "$text" "$notice" || fail "the zip's notice lacks the text: $text"
done
versions=$(find "$work/unpacked" -path '*third-party/versions.txt')
for package in tiff libpng1.6 leptonlib tesseract; do
  grep -q "^$package [0-9]" "$versions" || fail "versions.txt does not name the $package built"
done
readme=$(find "$work/unpacked" -name README.txt)

# A Wine prefix of its own, booted here, that has never seen the build tree: the zip's
# folder is all cmptool.exe has.
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win32
unset DISPLAY TESSDATA_PREFIX
mkdir -p "$WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
tool() { wine "$bin/cmptool.exe" "$@" </dev/null; }

# The commands --help lists are the ones README.txt lists.
commands=$(tool --help | tr -d '\r' | sed -n '/^Subcommands:/,/^$/s/^  \([a-z-]*\) .*/\1/p')
[ "$(wc -w <<<"$commands")" -ge 7 ] || fail "cmptool.exe --help lists: $commands"
for command in $commands; do
  grep -q "cmptool $command " "$readme" || fail "README.txt does not list $command"
done

cp "$source_dir/samples/sample.cmp" "$work/"
cp "$source_dir/samples/sample.cmp" "$work/Second.CMP"
cd "$work"
info=$(tool info sample.cmp | tr -d '\r')
echo "$info"
grep -qx "width: 240" <<<"$info" || fail "cmptool.exe info"
tool check --json sample.cmp | grep -q '"status":"sound"' || fail "cmptool.exe check"
tool to-tiff --verify sample.cmp sample.tif
tiffinfo sample.tif | grep -q "Group 4" || fail "the TIFF cmptool.exe wrote"
tool to-pdf --verify sample.cmp sample.pdf
qpdf --check sample.pdf >/dev/null || fail "the PDF cmptool.exe wrote"
tool to-png --verify sample.cmp sample.png
[ "$(gm identify -format '%w %h' sample.png)" = "240 160" ] || fail "the PNG cmptool.exe wrote"
tool to-cals --verify sample.cmp sample.cal
[ "$(stat -c %s sample.cal)" = $((2048 + 291)) ] || fail "the CALS file cmptool.exe wrote"
tool to-cals sample.tif from-tiff.cal
tool to-cals sample.png from-png.cal
cmp -s from-tiff.cal sample.cal && cmp -s from-png.cal sample.cal || fail "to-cals from the TIFF and the PNG"
tool to-pdf --ocr --sidecar sample.txt sample.cmp ocr.pdf
qpdf --check ocr.pdf >/dev/null && [ -e sample.txt ] || fail "to-pdf --ocr with the zip's Tesseract"
for target in tiff pdf png cals; do
  mkdir "out-$target"
  tool convert --to "$target" -j 2 --verify -q -o "out-$target" '*.cmp' >/dev/null
  [ "$(ls "out-$target" | wc -l)" = 2 ] || fail "convert --to $target of *.cmp wrote $(ls "out-$target")"
done
echo "cmptool.exe from the zip, in a fresh Wine prefix: every command on the sample"
