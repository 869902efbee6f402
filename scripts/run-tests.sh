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

# What git shows in the checkout, ignored files included (but not the build folders and the
# developer's own files); taken before and after the run.
checkout_state() {
  git status --porcelain --ignored --untracked-files=all |
    grep -vE '^!! (build/|build-[^/]*/|\.cache/|compile_commands\.json$)|\.swp$'
}
state_before=$(checkout_state)

step() {
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then
    echo "=== $name FAILED"
    status=1
  fi
}

# Warnings are errors in the debug, asan and tsan builds of the test run (the asan and tsan
# presets set it themselves; a developer's own debug build keeps warnings as warnings).
build() {
  local preset=$1; shift
  cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset" -j "$jobs"
}

# The layout of the C and C++ files, as .clang-format says (scripts/format.sh applies it).
step "format" scripts/check-format.sh
step "debug build" build debug -DTZ_WERROR=ON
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

# Every test works in a scratch folder: the run leaves nothing in the checkout, not even a file
# that .gitignore hides (socket logs and runtime crash reports of earlier leftovers are ignored).
# In a clean clone (as in CI) the status must stay empty; in a checkout with changes of its
# own, nothing may come beside them.
clean_checkout() {
  local left
  left=$(comm -13 <(echo "$state_before" | sort) <(checkout_state | sort))
  if [ -n "$left" ]; then
    echo "the test run left files in the checkout:"
    echo "$left"
    return 1
  fi
}
step "clean checkout" clean_checkout

if [ $status -eq 0 ]; then echo "all test tiers passed"; else echo "some test tier failed"; fi
exit $status
