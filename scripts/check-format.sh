#!/usr/bin/env bash
# Checks that every tracked C and C++ file is laid out as the root .clang-format says; lists the
# files that are not (scripts/format.sh lays them out). Exits non-zero when any differs.
set -uo pipefail
cd "$(dirname "$0")/.."
count=$(git ls-files '*.c' '*.cc' '*.h' | grep -vc '^tests/fuzz/corpus/')
bad=$(git ls-files -z '*.c' '*.cc' '*.h' | grep -zv '^tests/fuzz/corpus/' |
  xargs -0 -n 32 clang-format --style=file --dry-run -Werror 2>&1 |
  sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: .*clang-format.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "not formatted (scripts/format.sh formats them):"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "format: $count files as .clang-format says"
