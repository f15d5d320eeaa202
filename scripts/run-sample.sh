#!/usr/bin/env bash
# Installs what the project needs, builds the driver and cmptool, and runs cmptool on
# the bundled sample: its properties, then the page as TIFF, PDF, PNG and CALS files,
# each checked by a reader of its own (tiffinfo, qpdf, GraphicsMagick, GDAL).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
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
qpdf --check "$out/sample.pdf" | grep -E "No syntax" | sed 's/^/PDF: /'
gm identify "$out/sample.png" | sed 's/^/PNG: /'
gdalinfo "$out/sample.cal" | grep -E "^Driver|^Size" | sed 's/^/CALS: /'
echo
echo "Written to $(cd "$out" && pwd):"
ls -l "$out"
