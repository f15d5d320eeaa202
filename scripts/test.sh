#!/usr/bin/env bash
# Installs what the project needs, builds the native, sanitizer and Win32 builds, and
# runs every test: natively, under the sanitizers, and the Win32 build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
# Build and test jobs: CMAKE_BUILD_PARALLEL_LEVEL when set, else one per core, at most 8.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}

bash scripts/install-deps.sh

# The style check, once the tree has been formatted as .clang-format says
# (scripts/apply-format.sh, in a commit of its own); the file scripts/style-enforced
# marks that it has.
if [ -e scripts/style-enforced ]; then
  bash scripts/check-style.sh
fi

for preset in native native-asan native-tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

# What a CMake user types first, with no preset and no options, builds and passes too.
cmake -S . -B build/plain >/dev/null
cmake --build build/plain -j "$jobs"
ctest --test-dir build/plain -j "$jobs" --output-on-failure

# Fuzz targets (clang, libFuzzer, sanitizers): a bounded run from the committed seeds.
bash scripts/fuzz.sh

# Wine wants a prefix of its own, booted before ctest starts: helper processes
# started inside ctest would keep its pipes open.
export WINEPREFIX="${WINEPREFIX:-$(mktemp -d)/wine}"
export WINEDEBUG=-all WINEARCH=win32
unset DISPLAY
mkdir -p "$WINEPREFIX"
# The server and Wine's helper processes must not hold this script's output open, and
# they go when the script ends, whatever its outcome.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i </dev/null >/dev/null 2>&1
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
ctest --preset win32 -j "$jobs"
