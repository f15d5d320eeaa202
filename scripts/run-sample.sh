#!/usr/bin/env bash
# Builds cmptool, with the driver and the modules it loads and nothing else, and runs
# it on the bundled sample: its properties, then the page as TIFF, PDF, PNG and CALS
# files, each checked by a reader of its own (tiffinfo, qpdf, GraphicsMagick, GDAL).
# Packages are installed only when one the demo needs is missing: as root by
# scripts/install-deps.sh --demo; any other user is told the apt-get line to run as
# root. Build jobs: CMAKE_BUILD_PARALLEL_LEVEL when set, else one per core, at most 8.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}

missing=()
while read -r package; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done < <(bash scripts/install-deps.sh --demo --list)
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "run-sample.sh: the demo needs packages that are not installed: ${missing[*]}" >&2
    echo "Install them as root (with sudo, say), then run run-sample.sh again:" >&2
    echo "    apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  bash scripts/install-deps.sh --demo
fi

cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target cmptool
tool=build/release/bin/cmptool
out=build/sample
rm -rf "$out"
mkdir -p "$out"

"$tool" info samples/sample.cmp
"$tool" to-tiff samples/sample.cmp "$out/sample.tif"
"$tool" to-pdf samples/sample.cmp "$out/sample.pdf"
"$tool" to-png samples/sample.cmp "$out/sample.png"
"$tool" to-cals samples/sample.cmp "$out/sample.cal"

echo
tiffinfo "$out/sample.tif" 2>/dev/null | grep -E "Image Width|Compression|FillOrder" | sed 's/^ */TIFF: /'
# qpdf's verdict is a sentence over two lines: printed whole, on one.
qpdf --check "$out/sample.pdf" | sed -n -e '/^PDF Version/p' -e '/^No syntax/{N;s/\n/ /;p;}' | sed 's/^/PDF: /'
# The PNG's own bit depth and colours (gm identify's summary line gives its working depth).
gm identify -format 'PNG: %m %wx%h, %q-bit, %k colours' "$out/sample.png"
gdalinfo "$out/sample.cal" | grep -E "^Driver|^Size" | sed 's/^/CALS: /'
echo
echo "Written to $(cd "$out" && pwd):"
ls -l "$out"
echo
echo "The tool is $(pwd)/$tool: the README's \"cmptool in three commands\" runs from here."
