#!/usr/bin/env bash
# The shared library exports exactly the entry points of the public header.
set -euo pipefail
expected="TzCloseRequest TzCloseRequestW TzCommand TzCommandW TzExitLib TzOpenRequest TzOpenRequestW"
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TWDBVRi]$/ {print $3}' | grep -v '^Java_' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"
  echo "expected: $expected"
  exit 1
fi
echo "exports ok"
