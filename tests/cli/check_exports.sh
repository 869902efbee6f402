#!/usr/bin/env bash
# A shared library exports exactly the entry points of its public interface: for tzc those of the
# public header and the native methods of the two Java classes (each under the name the JVM
# resolves for _OpenRequest ... and under the published name with a single underscore before the
# 1); for another library, the sorted list given as the second argument.
set -euo pipefail
if [ $# -ge 2 ]; then
  expected=$2
else
  expected="TzCloseRequest TzCloseRequestW TzCommand TzCommandW TzExitLib TzOpenRequest TzOpenRequestW TzVersion TzSetProgress TzCancel"
  for class in com_tamzoware_tamzo_tzcj_Int tzcfx_Int; do
    for method in OpenRequest Command GetResult CloseRequest; do
      expected="$expected Java_${class}_1$method Java_${class}__1$method"
    done
  done
  expected=$(echo "$expected" | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
fi
actual=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TWDBVRi]$/ {print $3}' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exported: $actual"
  echo "expected: $expected"
  exit 1
fi
echo "exports ok"
