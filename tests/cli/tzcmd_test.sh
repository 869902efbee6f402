#!/usr/bin/env bash
# tzcmd: results one per line, errors on standard error, exit statuses, and the sample session.
set -uo pipefail
tzcmd=$1 examples=$2 here=$3
fail() { echo "FAIL: $*"; exit 1; }

out=$("$tzcmd" 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|' 'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|' 2>/dev/null)
[ $? -eq 0 ] || fail "successful commands must exit 0"
[ "$out" = $'\n1' ] || fail "unexpected output: $out"

err=$("$tzcmd" 'TZ_CMD=|LOCAL:FOO:BAR|' 'TZ_CMD=|LOCAL:VARIABLE:EXIST| NAME=|x|' 2>&1 >/dev/null)
status=$?
[ $status -eq 1 ] || fail "a failed command must exit 1, got $status"
[[ "$err" == *'code=111 class=REQUEST info="FOO" description="Unknown class"'* ]] || fail "error text: $err"

# A server command that cannot reach its server says why, beside the code (nothing listens on
# port 1 of the loopback address).
err=$("$tzcmd" -c 'Server=|127.0.0.1:1| ConnectionTimeOut=|1|' 'TZ_CMD=|SHOP:ORDERS:LIST|' 2>&1 >/dev/null)
[ $? -eq 4 ] || fail "a server that cannot be reached must exit 4"
[[ "$err" == *'code=104 class=REQUEST info="127.0.0.1:1" description="Network error" detail="connection refused"'* ]] ||
  fail "network error text: $err"

out=$(printf 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|n| VALUE=|x|\r\n\n# comment\nTZ_CMD=|LOCAL:VARIABLE:GET| NAME=|n|\n' | "$tzcmd" -c 'Server=|h:1|')
[ "$out" = $'\nx' ] || fail "standard input: $out"

long=$(head -c 100000 /dev/zero | tr '\0' 'z')
out=$("$tzcmd" "TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|l| VALUE=|$long|" 'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|l|' | tail -n 1)
[ ${#out} -eq 100000 ] || fail "a long result must come out whole, got ${#out} bytes"

"$tzcmd" -x >/dev/null 2>&1; [ $? -eq 2 ] || fail "a bad option must exit 2"
"$tzcmd" -f /nonexistent/file >/dev/null 2>&1; [ $? -eq 2 ] || fail "a missing file must exit 2"

out=$("$tzcmd" -v -f "$examples/session.tz" 2>/dev/null)
[ $? -eq 1 ] || fail "the sample session fails two commands on purpose"
diff <(echo "$out") "$here/session.expected" || fail "sample session output changed"
# The objects session names its files relative to the top of the source tree and deletes them.
out=$(cd "$examples/.." && "$tzcmd" -v -f examples/objects.tz 2>/dev/null)
[ $? -eq 1 ] || fail "the objects session fails two commands on purpose"
diff <(echo "$out") "$here/objects.expected" || fail "objects session output changed"
leftovers=$(cd "$examples/.." && ls objects-sample* tzsample* 2>/dev/null)
[ -z "$leftovers" ] || fail "the objects session left files behind: $leftovers"
out=$(cd "$examples/.." && "$tzcmd" -v -f examples/tables.tz 2>/dev/null)
[ $? -eq 1 ] || fail "the tables session fails four commands on purpose"
diff <(echo "$out") "$here/tables.expected" || fail "tables session output changed"
leftovers=$(cd "$examples/.." && ls tables-sample* 2>/dev/null)
[ -z "$leftovers" ] || fail "the tables session left files behind: $leftovers"
echo "tzcmd ok"
