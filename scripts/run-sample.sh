#!/usr/bin/env bash
# Installs what the project needs, builds the driver and cmptool, and runs cmptool on
# the bundled sample: its properties, then its coded bytes wrapped in a TIFF that
# libtiff reads back.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
tool=build/release/bin/cmptool
"$tool" info samples/sample.cmp
out=$(mktemp -d)/sample.tif
"$tool" to-tiff samples/sample.cmp "$out"
tiffinfo "$out" | sed -n '1,12p'
