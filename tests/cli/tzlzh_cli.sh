#!/usr/bin/env bash
# tzlzh: usage on bad arguments, result codes as exit status, a round trip through files.
set -u
tool="$1/tools/tzlzh/tzlzh"
dir="$2"
rm -rf "$dir" && mkdir -p "$dir"
fail=0
expect() {  # expected-status description command...
  local want=$1 what=$2; shift 2
  "$@" >"$dir/stdout" 2>"$dir/stderr"
  local got=$?
  if [ "$got" != "$want" ]; then echo "FAIL: $what: status $got, expected $want"; fail=1; fi
}
expect 2 "no arguments" "$tool"
grep -q "usage: tzlzh c|d INPUT OUTPUT" "$dir/stderr" || { echo "FAIL: no usage text"; fail=1; }
expect 2 "unknown command" "$tool" x a b
expect 2 "too many arguments" "$tool" c a b c
head -c 200000 "$tool" > "$dir/plain"
expect 0 "compress" "$tool" c "$dir/plain" "$dir/packed"
expect 0 "decompress" "$tool" d "$dir/packed" "$dir/restored"
cmp -s "$dir/plain" "$dir/restored" || { echo "FAIL: round trip differs"; fail=1; }
: > "$dir/empty"
expect 117 "empty input" "$tool" c "$dir/empty" "$dir/empty.lzh"
expect 117 "zero header" "$tool" d "$dir/empty.lzh" "$dir/x"
expect 1 "missing input" "$tool" c "$dir/missing" "$dir/x"
printf 'ab' > "$dir/short"
expect 143 "short header" "$tool" d "$dir/short" "$dir/x"
rm -rf "$dir"
exit $fail
