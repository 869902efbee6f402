# Sourced by the shell tests of the Windows tier: named checks reported in GoogleTest's words, so
# the tier's closing line counts them with the test programs ("[  PASSED  ] N" at the end, one
# "[  FAILED  ] Suite.Name (0 ms)" line per failed check). Wine's output is only ever read from
# files: wineserver keeps a pipe open and a $(...) around it never returns.
tz_passed=0
tz_failed=0

# check NAME COMMAND...: runs the command; its status decides.
check() {
  local name=$1
  shift
  if "$@"; then
    tz_passed=$((tz_passed + 1))
    echo "[       OK ] $tz_suite.$name (0 ms)"
  else
    tz_failed=$((tz_failed + 1))
    echo "[  FAILED  ] $tz_suite.$name (0 ms)"
  fi
}

# has FILE PATTERN: the file holds a line matching the extended regular expression.
has() { LC_ALL=C grep -aEq -- "$2" "$1"; }
lacks() { ! LC_ALL=C grep -aEq -- "$2" "$1"; }

# The closing lines; the script's status is 1 when a check failed.
finish() {
  echo "[  PASSED  ] $tz_passed tests."
  [ "$tz_failed" -eq 0 ] || echo "[  FAILED  ] $tz_failed tests, listed above."
  [ "$tz_failed" -eq 0 ]
}
