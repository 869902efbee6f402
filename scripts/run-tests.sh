#!/usr/bin/env bash
# Builds and runs every test tier: the whole suite in a debug build and under Address- and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, and each fuzz target
# briefly under libFuzzer, and the Windows cross build with its tests under wine64. Exits non-zero
# when any tier fails.
set -uo pipefail
cd "$(dirname "$0")/.."
# Compiler cache entries keyed by paths relative to the checkout, so a fresh clone (as in CI)
# reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)
status=0

step() {
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then
    echo "=== $name FAILED"
    status=1
  fi
}

build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

step "debug build" build debug
step "debug tests" ctest --test-dir build/debug -j "$jobs" --output-on-failure -LE fuzzrun
step "asan build" build asan
step "asan tests" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "$jobs" --output-on-failure -LE fuzzrun
step "tsan build" build tsan
step "tsan concurrency and contract tests" env TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build/tsan -j "$jobs" --output-on-failure -L 'concurrency|contract'
step "fuzz build" build fuzz
step "fuzz runs and contract test" ctest --test-dir build/fuzz -j "$jobs" --output-on-failure -L 'fuzzrun|contract'
step "windows tier (mingw-w64 cross build, tests under wine64)" scripts/run-windows-tests.sh

if [ $status -eq 0 ]; then echo "all test tiers passed"; else echo "some test tier failed"; fi
exit $status
