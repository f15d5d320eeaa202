#!/usr/bin/env bash
# Formats every tracked C and C++ file in place as .clang-format says, the change
# scripts/check-style.sh checks for. Runs from anywhere in a checkout.
set -euo pipefail
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
git ls-files -z '*.c' '*.cpp' '*.h' '*.inc' | xargs -0 -r clang-format -i
