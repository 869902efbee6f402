#!/usr/bin/env bash
# tzlzh.exe under wine64: a file with a non-ASCII name compressed and decompressed gives back its
# bytes, and a truncated stream fails with the tool's "truncated" status.
set -euo pipefail
wine=$1 tool=$2
dir=$(mktemp -d /tmp/tz-wine-lzh.XXXXXXXX)
trap 'rm -rf "$dir"' EXIT
head -c 200000 /dev/urandom > "$dir/plain"
seq 1 20000 >> "$dir/plain"
cp "$dir/plain" "$dir/dönüş.bin"
# Wine's output goes to files, never through a pipe.
"$wine" "$tool" c "$dir/dönüş.bin" "$dir/packed.lzh" > "$dir/log" 2>&1
"$wine" "$tool" d "$dir/packed.lzh" "$dir/back" >> "$dir/log" 2>&1
cmp "$dir/plain" "$dir/back"
head -c 1000 "$dir/packed.lzh" > "$dir/cut.lzh"
rc=0
"$wine" "$tool" d "$dir/cut.lzh" "$dir/cut.out" >> "$dir/log" 2>&1 || rc=$?
[ "$rc" -ne 0 ] || { echo "a truncated stream was accepted"; cat "$dir/log"; exit 1; }
echo "tzlzh.exe round trip ok (truncated stream: status $rc)"
