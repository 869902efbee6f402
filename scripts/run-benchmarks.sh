#!/usr/bin/env bash
# Runs every benchmark program of the release build, one after the other.
set -euo pipefail
cd "$(dirname "$0")/.."
for bench in build/release/bench/*/*_bench; do
  [ -x "$bench" ] || continue
  echo "=== $bench"
  "$bench"
done
