#!/usr/bin/env bash
# Starts the stand-in server on loopback, runs examples/server.tz against it through tzcmd and
# stops the server. Usage: scripts/run-server-sample.sh BUILD_DIR [EXPECTED_OUTPUT]
# With EXPECTED_OUTPUT the session's output must match it (the session id aside).
set -uo pipefail
build=${1:?build directory}
expected=${2:-}
here=$(cd "$(dirname "$0")/.." && pwd)
standin=$build/tools/standin/tzstandin
tzcmd=$build/tools/tzcmd/tzcmd
for program in "$standin" "$tzcmd"; do
  [ -x "$program" ] || { echo "missing $program: build it first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/port"
"$standin" --port 0 --user ann:secret --log "$work/standin.log" >"$work/port" &
pid=$!
read -r port <"$work/port"
[ -n "$port" ] || { echo "the stand-in printed no port" >&2; exit 2; }

connect="Server=|127.0.0.1:$port| User=|ann| Password=|secret| Application=|sample|"
# From the top of the tree, where the session finds its XML document (examples/data/order.xml).
tzcmd=$(cd "$(dirname "$tzcmd")" && pwd)/tzcmd
output=$(cd "$here" && "$tzcmd" -c "$connect" -v -f examples/server.tz 2>"$work/errors")
status=$?
echo "$output"
sed 's/^/(stderr) /' "$work/errors"
# Two commands fail on purpose, at the server: exit status 3.
[ $status -eq 3 ] || { echo "tzcmd exited $status, expected 3" >&2; exit 1; }
if [ -n "$expected" ]; then
  diff <(echo "$output") "$expected" || { echo "the server session's output changed" >&2; exit 1; }
fi
kill "$pid"
wait "$pid"
stopped=$?
[ $stopped -eq 0 ] || { echo "the stand-in did not stop cleanly ($stopped)" >&2; cat "$work/standin.log" >&2; exit 1; }
