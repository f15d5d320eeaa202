#!/usr/bin/env bash
# Checks that every tracked C and C++ file is formatted as .clang-format says:
# clang-format --dry-run --Werror, which names each file and line it would change and
# exits non-zero if there is one. Runs from anywhere in a checkout; needs clang-format
# (scripts/install-deps.sh installs it).
set -euo pipefail
cd "$(git -C "$(dirname "$0")" rev-parse --show-toplevel)"
git ls-files -z '*.c' '*.cpp' '*.h' '*.inc' | xargs -0 -r clang-format --dry-run --Werror
