#!/usr/bin/env bash
# A shared library exports exactly the entry points of its public header: those of tzc, or the
# sorted list given as the second argument.
set -euo pipefail
expected=${2:-"TzCloseRequest TzCloseRequestW TzCommand TzCommandW TzExitLib TzOpenRequest TzOpenRequestW"}
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TWDBVRi]$/ {print $3}' | grep -v '^Java_' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"
  echo "expected: $expected"
  exit 1
fi
echo "exports ok"
