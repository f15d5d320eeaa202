#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined-behaviour
# sanitizers) in build/fuzz and runs each for a bounded number of inputs from its
# committed seeds. Any crash, sanitizer report, leak, timeout or broken check fails
# the script; the input that caused it is left in build/fuzz/artifacts/.
#
#   bash scripts/fuzz.sh [RUNS [SECONDS]]     defaults: 20000 inputs, 30 s per target
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-20000}"
seconds="${2:-30}"
# Build and test jobs: CMAKE_BUILD_PARALLEL_LEVEL when set, else one per core, at most 8.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) > 8 ? 8 : $(nproc) ))}
build=build/fuzz

for tool in clang clang++ cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "fuzz.sh: $tool is missing; run scripts/install-deps.sh first" >&2
    exit 1
  fi
done

# A build tree whose source is fuzz/ alone rather than the whole project cannot be
# reused: it is made afresh.
if grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/fuzz$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVIVERE_FUZZ=ON -DVIVERE_TESTS=OFF -DVIVERE_TOOLS=OFF -DVIVERE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

mkdir -p "$build/artifacts"
status=0

for target in fuzz_document fuzz_version_block fuzz_write fuzz_sequence fuzz_names; do
  # New inputs go to a working folder; the committed seeds are only read.
  work="$build/corpus/$target"
  mkdir -p "$work"
  log="$build/$target.log"
  start=$SECONDS
  if "$build/bin/$target" -runs="$runs" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix="$PWD/$build/artifacts/$target-" \
       "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    done_line=$(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1 || true)
    echo "$target: no findings (${done_line:-finished}, $((SECONDS - start)) s in all)"
  else
    status=1
    grep -E 'ERROR|SUMMARY|check failed|Test unit written' "$log" >&2 || tail -n 30 "$log" >&2
    echo "$target: FAILED, see $log and $build/artifacts/" >&2
  fi
done
exit "$status"
