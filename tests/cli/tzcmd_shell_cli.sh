#!/usr/bin/env bash
# tzcmd as a shell, without a terminal: exit statuses by where a command failed, script errors
# named by file and line, tzcmd's own commands never sent, warnings for unknown connect-string
# keys, the password from TZ_PASSWORD, and --trace with its secrets masked. Talks to the
# stand-in server on a loopback port of its own.
set -u
build="$1"
dir="$2"
tool="$build/tools/tzcmd/tzcmd"
rm -rf "$dir" && mkdir -p "$dir"
fail=0
failed() { echo "FAIL: $*"; fail=1; }

mkfifo "$dir/port"
"$build/tools/standin/tzstandin" --port 0 --user ann:secret --log "$dir/standin.log" >"$dir/port" &
standin=$!
trap 'kill $standin 2>/dev/null; wait $standin 2>/dev/null' EXIT
read -r port <"$dir/port"
[ -n "$port" ] || { echo "FAIL: the stand-in printed no port"; exit 1; }
server="Server=|127.0.0.1:$port| User=|ann| Application=|shell|"
closed="Server=|127.0.0.1:1| ConnectionTimeOut=|1|"
ok='TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|'
local_failure='TZ_CMD=|LOCAL:FOO:BAR|'

# connect ^ password in TZ_PASSWORD ^ commands (separated by ';;') ^ exit status
cases=(
  "^^$ok^0"
  "^^$local_failure^1"
  "^^.help;;help;;.help VARIABLE:SET;;.help object^0"
  "^^.help NOPE:NOPE^1"
  "^^.frobnicate^1"
  "^^just words^1"
  "$closed^^.help;;help OBJECT:CREATE^0"
  "$closed^^TZ_CMD=|SHOP:ORDERS:LIST|^4"
  "$closed^^$local_failure;;TZ_CMD=|SHOP:ORDERS:LIST|^4"
  "$server^secret^TZ_CMD=|TEST:CMD:ECHO| A=|1|^0"
  "$server^secret^TZ_CMD=|TEST:CMD:FAIL| CODE=|42|^3"
  "$server^secret^$local_failure;;TZ_CMD=|TEST:CMD:FAIL| CODE=|42|^3"
  "$server^wrong^TZ_CMD=|TEST:CMD:ECHO|^3"
  "$server Password=|secret|^^TZ_CMD=|TEST:CMD:ECHO|^0"
  "$server Password=|secret|^wrong^TZ_CMD=|TEST:CMD:ECHO|^0"
)
for case in "${cases[@]}"; do
  IFS='^' read -r connect password commands status <<<"$case"
  mapfile -t args < <(printf '%s\n' "$commands" | sed 's/;;/\n/g')
  if [ -n "$password" ]; then
    TZ_PASSWORD=$password "$tool" -c "$connect" "${args[@]}" >"$dir/out" 2>"$dir/err"
  else
    env -u TZ_PASSWORD "$tool" -c "$connect" "${args[@]}" >"$dir/out" 2>"$dir/err"
  fi
  got=$?
  [ "$got" = "$status" ] || failed "[$connect] [$password] $commands: status $got, expected $status: $(cat "$dir/err")"
done

# tzcmd's own commands never reach the server: nothing listens, and nothing failed.
"$tool" -c "$closed" help .help '.help VARIABLE:GET' >"$dir/out" 2>"$dir/err"
[ $? -eq 0 ] && [ ! -s "$dir/err" ] || failed "help was sent: $(cat "$dir/err")"
grep -q "^LOCAL:VARIABLE:GET$" "$dir/out" || failed ".help VARIABLE:GET names the command"
grep -q "^  NAME: the variable\.$" "$dir/out" || failed ".help VARIABLE:GET lists its parameter"

# A script's errors name the file and the line.
printf '# a comment\nTZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|\n\nTZ_CMD=|LOCAL:NOPE:X|\n.nope\nno equals sign\n' \
  >"$dir/session.tz"
(cd "$dir" && "$tool" -f session.tz >out 2>err)
[ $? -eq 1 ] || failed "a script with local failures exits 1"
grep -q '^session.tz:4: command failed: code=111 class=REQUEST info="NOPE"' "$dir/err" || failed "no session.tz:4: $(cat "$dir/err")"
grep -q '^session.tz:5: unknown command .nope' "$dir/err" || failed "no session.tz:5"
grep -q '^session.tz:6: not a command string' "$dir/err" || failed "no session.tz:6"
"$tool" <"$dir/session.tz" >/dev/null 2>"$dir/err"
grep -q '^<stdin>:4: command failed' "$dir/err" || failed "standard input's lines are not named: $(cat "$dir/err")"
"$tool" "$ok" "$local_failure" >/dev/null 2>"$dir/err"
grep -q '^tzcmd: argument 2: command failed' "$dir/err" || failed "arguments are not named: $(cat "$dir/err")"

# Unknown connect-string keys: a warning each, with the key meant; known keys in any case, none.
"$tool" -c 'Sever=|x| Passwd=|y| connectiontimeout=|1| SERVER=|127.0.0.1:1| Frobnicate=|z|' "$ok" \
  >/dev/null 2>"$dir/err"
[ $? -eq 0 ] || failed "warnings changed the exit status"
grep -q 'warning: the connect string key "Sever" is unknown and ignored (did you mean "Server"?)' "$dir/err" || failed "no warning for Sever: $(cat "$dir/err")"
grep -q 'key "Passwd" is unknown and ignored (did you mean "Password"?)' "$dir/err" || failed "no warning for Passwd"
grep -q 'key "Frobnicate" is unknown and ignored$' "$dir/err" || failed "no warning for Frobnicate"
[ "$(grep -c warning "$dir/err")" -eq 3 ] || failed "known keys were warned about: $(cat "$dir/err")"
"$tool" -c 'Server=|h:1| User=|open' "$ok" >/dev/null 2>"$dir/err"
grep -q 'the last value of the connect string is not closed' "$dir/err" || failed "no warning for an open value"

# --trace: the exchanges on standard error, with no secret in them.
TZ_PASSWORD=secret "$tool" --trace -c "$server" 'TZ_CMD=|TEST:CMD:ECHO| A=|1|' \
  'TZ_CMD=|TEST:CMD:ECHO| A=|2|' 'TZ_CMD=|LOCAL:REQUEST:GET_SESSION_ID|' >"$dir/out" 2>"$dir/trace"
[ $? -eq 0 ] || failed "--trace run failed: $(tail -5 "$dir/trace")"
session=$(tail -n 1 "$dir/out")
[ -n "$session" ] || failed "no session id"
grep -q '^->\*\*\*WRITE Numbytes = ' "$dir/trace" || failed "--trace shows no exchange"
grep -q '^POST /TZS?Tamzo HTTP/1.1' "$dir/trace" || failed "--trace shows no request"
grep -qE '^Tz_Password: \*+.?$' "$dir/trace" || failed "the password line is not there masked"
grep -qE '^Tz_Session_Id: \*+.?$' "$dir/trace" || failed "the session id sent is not masked"
grep -qE '^TZ_SESSION_ID: \*+.?$' "$dir/trace" || failed "the session id received is not masked"
grep -qE '^Tz_Control: \*+.?$' "$dir/trace" || failed "the session control is not masked"
grep -qE "(Id|ID): .*$session" "$dir/trace" && failed "the session id shows"
grep -q secret "$dir/trace" && failed "the password shows"
TMPDIR="$dir" "$tool" --trace "$ok" >/dev/null 2>&1
[ -z "$(ls "$dir" | grep '^tzcmd-trace-')" ] || failed "--trace left its folder behind"

# Ctrl-C (SIGINT) while a script's command runs: the command is cancelled, the run ends there.
TZ_PASSWORD=secret "$tool" --trace -c "$server" 'TZ_CMD=|TEST:CMD:SLEEP| MS=|8000|' \
  'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|after| VALUE=|ran|' 'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|after|' \
  >"$dir/out" 2>"$dir/err" &
running=$!
# The trace shows the command leaving: from then on it runs.
for _ in $(seq 200); do grep -q '^Tz_Command: SLEEP' "$dir/err" && break; sleep 0.1; done
kill -INT $running
wait $running
status=$?
[ $status -eq 1 ] || failed "a cancelled script exits $status, not 1"
grep -q 'argument 1: command failed: code=116 class=REQUEST .*detail="cancelled"' "$dir/err" ||
  failed "no cancelled error: $(grep -v '^[A-Za-z_-]*:' "$dir/err" | tail -3)"
grep -q ran "$dir/out" && failed "the script went on after Ctrl-C"

kill $standin
wait $standin
rm -rf "$dir"
exit $fail
