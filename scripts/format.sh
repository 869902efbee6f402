#!/usr/bin/env bash
# Lays out every tracked C and C++ file (or the files given) as the root .clang-format says.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -gt 0 ]; then
  clang-format --style=file -i "$@"
else
  git ls-files -z '*.c' '*.cc' '*.h' | grep -zv '^tests/fuzz/corpus/' |
    xargs -0 clang-format --style=file -i
fi
