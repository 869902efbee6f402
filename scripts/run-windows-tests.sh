#!/usr/bin/env bash
# The Windows tier: cross-builds the Windows presets with mingw-w64 (x64, and x86, which this
# machine cannot run and is only compiled; OpenSSL for both is built once into a cache by
# scripts/build-openssl-mingw.sh), checks that both tzc.dll export exactly the entry points of
# include/tzc.h, then runs the x64 test programs under wine64 in a Wine prefix of their own in a
# scratch folder, removed afterwards. The loopback exchange talks to the Linux stand-in server of
# the debug build, built here when missing. Prints the tests that do not run under Wine with
# their reasons, and a closing line with the counts.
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

# The stand-in server the loopback exchange talks to: a Linux program of the debug build.
if [ ! -x build/debug/tools/standin/tzstandin ]; then
  cmake --preset debug >/dev/null && cmake --build --preset debug -j "$jobs" --target tzstandin || {
    echo "windows tier: the Linux stand-in server (debug build, tzstandin) failed to build"
    exit 1
  }
fi

# Counts of the checks outside the test programs (the export tables).
extra_passed=0
extra_failed=0
if tests/windows/check_exports.sh include/tzc.h build/windows-x64/bin/tzc.dll \
    build/windows-x86/bin/tzc.dll; then
  extra_passed=$((extra_passed + 1))
else
  extra_failed=$((extra_failed + 1))
fi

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
# A reason may go on over comment lines indented below it: they are joined to it.
awk '/^#   tests\// { if (line != "") print line; sub(/^#   /, ""); path = $1; sub(/^[^ ]+ +/, "");
                     line = "  " path ": " $0; next }
     /^#      +[^ ]/ && line != "" { sub(/^# +/, ""); line = line " " $0; next }
     { if (line != "") print line; line = "" }
     END { if (line != "") print line }' cmake/TzWindows.cmake cmake/TzSspi.cmake

ctest --test-dir build/windows-x64 -L windows --output-on-failure >"$scratch/ctest.log" 2>&1
rc=$?
cat "$scratch/ctest.log"
passed=0
failed=0
for log in build/windows-x64/Testing/Temporary/LastTest.log; do
  # GoogleTest's closing lines, and the "N passed, M failed" lines of the C programs.
  passed=$(grep -ho '^\[  PASSED  \] [0-9]*' "$log" | awk '{s += $4} END {print s + 0}')
  failed=$(grep -c '^\[  FAILED  \] [A-Za-z_0-9]*\.[A-Za-z_0-9]* (' "$log")
  passed=$((passed + $(sed -n 's/^\([0-9]*\) passed, [0-9]* failed$/\1/p' "$log" | awk '{s += $1} END {print s + 0}')))
  failed=$((failed + $(sed -n 's/^[0-9]* passed, \([0-9]*\) failed$/\1/p' "$log" | awk '{s += $1} END {print s + 0}')))
done
# The ActiveX control (regsvr32, cscript, an OLE container) counts its own checks.
tests/windows/run-tzcx-tests.sh "$wine" build/windows-x64 >"$scratch/tzcx.log" 2>&1
tzcx_rc=$?
cat "$scratch/tzcx.log"
tzcx_counts=$(sed -n 's/^tzcx tests: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p' "$scratch/tzcx.log")
if [ -n "$tzcx_counts" ]; then
  passed=$((passed + ${tzcx_counts% *}))
  failed=$((failed + ${tzcx_counts#* }))
else
  failed=$((failed + 1))
fi
[ "$tzcx_rc" -eq 0 ] || rc=1
passed=$((passed + extra_passed))
failed=$((failed + extra_failed))
# A test program that failed without counting (it crashed, or a script stopped) still counts.
if [ $rc -ne 0 ] && [ "$failed" -eq 0 ]; then
  failed=$(grep -c 'Failed\|Not Run\|Timeout' "$scratch/ctest.log")
  [ "$failed" -gt 0 ] || failed=1
fi
[ $extra_failed -eq 0 ] || rc=1
echo "windows tier: $passed passed, $failed failed"
exit $rc
