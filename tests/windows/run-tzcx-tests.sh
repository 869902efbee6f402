#!/usr/bin/env bash
# The ActiveX control under wine64: tzcx.dll and tzc.dll installed side by side in a scratch
# folder, registered with regsvr32 (the registry then holds its program ids, class, threading
# model, misc status and type library), scripted from JScript and VBScript through cscript,
# embedded by the OLE container test program, and unregistered (the keys are gone).
# Usage: run-tzcx-tests.sh <wine64> <windows-x64 build folder>. Uses $WINEPREFIX when set (the
# tier's prefix), else makes a prefix of its own. Last line: "tzcx tests: N passed, M failed".
set -uo pipefail
wine=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d /tmp/tz-tzcx.XXXXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The system code page follows the Unix locale; the scripts expect Windows-1252.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$scratch/prefix"
  own_prefix=1
fi
cleanup() {
  [ "$own_prefix" = 1 ] && "$(dirname "$wine")/wineserver" -k >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check <name> <command...>
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok: $name"
  else
    failed=$((failed + 1))
    echo "FAILED: $name"
  fi
}
# Adds the closing "N passed, M failed" of a script's output file; a missing line is a failure.
count_script() {
  local name=$1 log=$2 line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
  grep '^FAILED' "$log"
  if [ -z "$line" ]; then
    echo "FAILED: $name printed no closing line:"
    tail -20 "$log"
    failed=$((failed + 1))
    return
  fi
  echo "$name: $line"
  passed=$((passed + ${line%% passed*}))
  local rest=${line#*passed, }
  failed=$((failed + ${rest%% failed*}))
}
# Wine sees the Unix root as drive Z:.
winpath() { echo "Z:${1//\//\\}"; }
# Runs Wine with its output in a file, never through a pipe (wineserver would hold it open).
run_wine() {  # run_wine <log> <args...>
  local log=$1
  shift
  "$wine" "$@" >"$log" 2>&1
}

if [ "$own_prefix" = 1 ] && ! run_wine "$scratch/wineboot.log" wineboot -i; then
  echo "wineboot failed"
  tail -20 "$scratch/wineboot.log"
  echo "tzcx tests: 0 passed, 1 failed"
  exit 1
fi

# The control and the library it links, as an installation would place them.
install="$scratch/tzcx"
mkdir -p "$install"
# The build places programs and DLLs in its bin folder.
bin="$build/bin"
for file in "$bin/tzcx.dll" "$bin/tzc.dll" "$bin/tzcx_container_test.exe"; do
  if [ ! -f "$file" ]; then
    echo "FAILED: missing $file (build the windows-x64 preset first)"
    echo "tzcx tests: 0 passed, 1 failed"
    exit 1
  fi
  cp "$file" "$install/"
done
cp "$here"/tzcx/tzcx_test.js "$here"/tzcx/tzcx_test.vbs "$install/"
dll=$(winpath "$install/tzcx.dll")
clsid='{E644BB57-9077-4886-88A3-D77E16CE15B2}'
page='{3A9E97C3-2A8A-4DCC-BDD7-BAB04B331399}'
libid='{9CF27AA4-C524-426B-BA7C-E6E4CC545C31}'

registered() {  # registered <key> [pattern]: reg query shows the key (and the pattern)
  run_wine "$scratch/reg.log" reg query "$1" /s || return 1
  [ -z "${2:-}" ] || grep -q -- "$2" "$scratch/reg.log"
}
unregistered() { ! run_wine "$scratch/reg.log" reg query "$1"; }

check "regsvr32 registers tzcx.dll" run_wine "$scratch/regsvr32.log" regsvr32 /s "$dll"
check "the control's program id" registered 'HKCR\TZCX.TzcxCtrl.1' "$clsid"
check "the property page's program id" registered 'HKCR\TZCX.TzcxPropPage.1' "$page"
check "apartment threading" registered "HKCR\\CLSID\\$clsid\\InprocServer32" Apartment
check "the server's path" registered "HKCR\\CLSID\\$clsid\\InprocServer32" 'tzcx\\tzcx.dll'
check "misc status" registered "HKCR\\CLSID\\$clsid\\MiscStatus\\1" 132241
check "a control" registered "HKCR\\CLSID\\$clsid\\Control"
check "the toolbox bitmap" registered "HKCR\\CLSID\\$clsid\\ToolboxBitmap32" 'tzcx.dll, 1'
check "the class's type library" registered "HKCR\\CLSID\\$clsid\\TypeLib" "$libid"
check "the type library TZCXLib 1.0" registered "HKCR\\TypeLib\\$libid\\1.0" 'tzcx.dll'

# The scripts run from their folder by a relative name: cscript takes "/..." for a switch.
(cd "$install" && run_wine "$scratch/js.log" cscript //nologo tzcx_test.js)
count_script "JScript" "$scratch/js.log"
(cd "$install" && run_wine "$scratch/vbs.log" cscript //nologo tzcx_test.vbs)
count_script "VBScript" "$scratch/vbs.log"

# The container test, a GoogleTest program: its own closing lines count.
(cd "$install" && run_wine "$scratch/container.log" tzcx_container_test.exe)
cat "$scratch/container.log"
container_passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$scratch/container.log")
container_failed=$(grep -c '^\[  FAILED  \] [A-Za-z_0-9]*\.[A-Za-z_0-9]* (' "$scratch/container.log")
if [ -z "$container_passed" ] && [ "$container_failed" -eq 0 ]; then
  echo "FAILED: the container test did not run"
  container_failed=1
fi
passed=$((passed + ${container_passed:-0}))
failed=$((failed + container_failed))

check "regsvr32 /u unregisters tzcx.dll" run_wine "$scratch/regsvr32u.log" regsvr32 /s /u "$dll"
check "the control's program id is gone" unregistered 'HKCR\TZCX.TzcxCtrl.1'
check "the property page's program id is gone" unregistered 'HKCR\TZCX.TzcxPropPage.1'
check "the control's class is gone" unregistered "HKCR\\CLSID\\$clsid"
check "the page's class is gone" unregistered "HKCR\\CLSID\\$page"
check "the type library is gone" unregistered "HKCR\\TypeLib\\$libid\\1.0"

echo "tzcx tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
