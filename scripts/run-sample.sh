#!/usr/bin/env bash
# Builds the driver and cmptool and runs cmptool on the bundled sample: its
# properties, then the page as TIFF, PDF, PNG and CALS files, each checked by a reader
# of its own (tiffinfo, qpdf, GraphicsMagick, GDAL). Packages are installed only when
# one the demo needs is missing: as root by scripts/install-deps.sh --demo; any other
# user is told the command to run as root. Build jobs: CMAKE_BUILD_PARALLEL_LEVEL when
# set, else one per core, at most 8.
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
    echo "run-sample.sh: these packages are missing: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "    bash $PWD/scripts/install-deps.sh --demo" >&2
    exit 1
  fi
  bash scripts/install-deps.sh --demo
fi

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
