#!/usr/bin/env bash
# The Windows tier: cross-builds the Windows presets with mingw-w64 (x64, and x86, which this
# machine cannot run and is only compiled), then runs the x64 test programs under wine64 in a
# Wine prefix of their own in a scratch folder, removed afterwards. Prints the tests that do not
# run under Wine with their reasons, and a closing line with the counts.
set -uo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)
wine=/usr/lib/wine/wine64
command -v wine64 >/dev/null && wine=$(command -v wine64)

for preset in windows-x64 windows-x86; do
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" || {
    echo "windows tier: the $preset build failed"
    exit 1
  }
done

scratch=$(mktemp -d /tmp/tz-wine.XXXXXXXX)
export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
# Never read Wine's output through a pipe: wineserver keeps it open. Files only.
if ! "$wine" wineboot -i >"$scratch/wineboot.log" 2>&1; then
  echo "windows tier: wineboot failed:"
  tail -20 "$scratch/wineboot.log"
  exit 1
fi

echo "not run under Wine (with the reason):"
sed -n 's/^#   \(tests\/[^ ]*\) *\(.*\)/  \1: \2/p' cmake/TzWindows.cmake cmake/TzSspi.cmake

ctest --test-dir build/windows-x64 -L windows --output-on-failure >"$scratch/ctest.log" 2>&1
rc=$?
cat "$scratch/ctest.log"
passed=0
failed=0
for log in build/windows-x64/Testing/Temporary/LastTest.log; do
  passed=$(grep -ho '^\[  PASSED  \] [0-9]*' "$log" | awk '{s += $4} END {print s + 0}')
  failed=$(grep -c '^\[  FAILED  \] [A-Za-z_0-9]*\.[A-Za-z_0-9]* (' "$log")
done
echo "windows tier: $passed passed, $failed failed"
exit $rc
