#!/usr/bin/env bash
# tzcmd.exe and tzd.exe under wine64 over tzc.dll, with no server: tzcmd's version line, local
# commands from arguments, from a file whose name has non-ASCII letters and from standard input
# (a value with non-ASCII letters comes back whole; a failed command gives status 1 and its
# error on standard error), and tzd's help and an attach that reaches no server. Windows ends
# printed lines with CR LF; the comparisons drop the CR.
set -uo pipefail
wine=$1 tzcmd=$2 tzd=$3 help=$4
. "$(dirname "$0")/checks.sh"
tz_suite=ProgramsWine
dir=$(mktemp -d /tmp/tz-wine-programs.XXXXXXXX)
trap 'rm -rf "$dir"' EXIT

run() {  # run NAME PROGRAM ARGS...: output in NAME.out/NAME.err (CR dropped), status in NAME.rc
  local name=$1
  shift
  local rc=0
  "$wine" "$@" >"$dir/$name.raw" 2>"$dir/$name.rawerr" <"${stdin:-/dev/null}" || rc=$?
  tr -d '\r' <"$dir/$name.raw" >"$dir/$name.out"
  tr -d '\r' <"$dir/$name.rawerr" >"$dir/$name.err"
  echo "$rc" >"$dir/$name.rc"
}
status() { [ "$(cat "$dir/$1.rc")" = "$2" ]; }
same() { printf '%s' "$2" | cmp -s - "$dir/$1.out"; }

run version "$tzcmd" --version
check TzcmdVersion has "$dir/version.out" '^tzcmd [0-9]+\.[0-9]+\.[0-9]+$'
check TzcmdVersionNamesTheLibrary has "$dir/version.out" '^libtzc [0-9]+\.[0-9]+\.[0-9]+$'

run args "$tzcmd" 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|dönüş ğ|' \
  'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|'
check ArgumentsRunLocally status args 0
check NonAsciiValueComesBackWhole same args $'\ndönüş ğ\n'

printf '%s\n' '# a session' 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|b| VALUE=|2|' '' \
  'TZ_CMD=|LOCAL:NOSUCH:COMMAND|' 'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|b|' \
  >"$dir/oturum çalışma.tz"
run file "$tzcmd" -f "$dir/oturum çalışma.tz"
check FileWithNonAsciiNameRuns same file $'\n2\n'
check FailedCommandGivesStatusOne status file 1
check FailedCommandNamesItsLine has "$dir/file.err" 'çalışma\.tz:4: command failed: code=111 class=REQUEST'

printf '%s\n' 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|c| VALUE=|3|' '.help VARIABLE' >"$dir/stdin.tz"
stdin="$dir/stdin.tz" run stdin "$tzcmd" -v
check StandardInputRuns has "$dir/stdin.out" '^> TZ_CMD=\|LOCAL:VARIABLE:SET\| NAME=\|c\| VALUE=\|3\|$'
check OwnHelpListsTheCommands has "$dir/stdin.out" '^  LOCAL:VARIABLE:SET$'
check StandardInputStatus status stdin 0

run nothing "$tzcmd" 'no command here'
check NotACommandIsRefused status nothing 1

run help "$tzd"
check TzdHelpWithoutArguments cmp "$help" "$dir/help.out"
run help "$tzd" -h
check TzdHelpWithH cmp "$help" "$dir/help.out"
run help "$tzd" -m debug
check TzdHelpForAnotherMode cmp "$help" "$dir/help.out"
run attach "$tzd" -p 1 -s 42
check TzdAttachWithoutServerFails status attach 255
check TzdAttachPrintsTheError has "$dir/attach.out" '^Tamzo command error$'
check TzdAttachPrintsFiveFields test "$(grep -c '^	Error description : ' "$dir/attach.out")" -eq 5
check TzdAttachDoesNotWait lacks "$dir/attach.out" 'Waiting'

if [ "$tz_failed" -ne 0 ]; then
  for f in "$dir"/*.out "$dir"/*.err; do
    echo "--- $(basename "$f")"
    cat "$f"
  done
fi
finish
