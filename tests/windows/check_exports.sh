#!/usr/bin/env bash
# The export tables of tzc.dll for x64 and x86 (objdump -p) list exactly the entry points that
# include/tzc.h declares (its TZC_API functions), undecorated, the same on both.
#   check_exports.sh <tzc.h> <x64 tzc.dll> <x86 tzc.dll>
set -euo pipefail
header=$1 dll64=$2 dll32=$3
expected=$(sed -n 's/^TZC_API[^(]*[ *]\([A-Za-z_][A-Za-z_0-9]*\)(.*/\1/p' "$header" | sort)
[ -n "$expected" ] || { echo "no TZC_API function found in $header"; exit 1; }
exports() {  # objdump, dll: the names of the export table, one a line
  "$1" -p "$2" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort
}
status=0
check() {  # objdump, dll
  [ -f "$2" ] || { echo "$2 is missing"; status=1; return; }
  local got
  got=$(exports "$1" "$2")
  if [ "$got" != "$expected" ]; then
    echo "$2 exports differ from the entry points of $header:"
    diff <(echo "$expected") <(echo "$got") || true
    status=1
  fi
}
check x86_64-w64-mingw32-objdump "$dll64"
check i686-w64-mingw32-objdump "$dll32"
[ $status -eq 0 ] && echo "tzc.dll x64 and x86 export exactly: $(echo $expected)"
exit $status
