#!/usr/bin/env bash
# The peer scripts run from a checkout inside a folder only its owner may enter (root's home is
# 0700): the peers must start and stop there, a start that fails or is interrupted must stop
# what it had started and say why, and a start must clear what an earlier run left behind.
# The scripts are copied into such a folder; the peers take their own ports (BASE, AUTH_BASE).
# usage: private_checkout_test.sh SOURCE_DIR BASE AUTH_BASE
set -uo pipefail
src=${1:?usage: private_checkout_test.sh SOURCE_DIR BASE AUTH_BASE}
base=${2:?port base}
auth_base=${3:?auth port base}
export TZ_AUTH_PEER_PORT=$auth_base

work=$(mktemp -d /tmp/tz-private-checkout.XXXXXX)
home=$work/home
co=$home/tzc
mkdir -m 700 "$home"
mkdir -p "$co/scripts" "$co/build"
cp -r "$src/scripts/peers" "$co/scripts/"
start=$co/scripts/peers/start.sh
stop=$co/scripts/peers/stop.sh
auth=$co/scripts/peers/auth-peers.sh
peers=$co/build/peers
authp=$co/build/auth-peers
ports=$(seq "$base" $((base + 6)))
auth_ports=$(seq "$auth_base" $((auth_base + 12)))
holder=

cleanup() {
  "$stop" "$peers" >/dev/null 2>&1
  "$auth" stop "$authp" >/dev/null 2>&1
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# The ports of PORTS... on which something listens.
listening() {
  local p
  for p in "$@"; do (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && echo "$p"; done
}
# Processes whose command line names FOLDER/.
naming() { grep -lzFf <(printf '%s/\n' "$1") /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3; }
# An HTTP/1.0 GET of URL through the proxy on PORT, with an optional Basic answer; prints the body.
through_proxy() {
  local port=$1 url=$2 basic=${3:-}
  timeout 20 bash -c '
    exec 3<>"/dev/tcp/127.0.0.1/$0" || exit 1
    printf "GET %s HTTP/1.0\r\n%s\r\n" "$1" "${2:+Proxy-Authorization: Basic $2
}" | sed "s/\$/\r/;s/\r\r/\r/" >&3
    sed -n "/^\r\$/,\$p" <&3 | tail -n +2' "$port" "$url" "$basic"
}
# Nothing listens on PORTS and no process names the scratch folder SCRATCH.
nothing_left() {
  local what=$1 scratch=$2 left procs
  shift 2
  left=$(listening "$@" | xargs)
  [ -z "$left" ] || fail "$what: still listening on $left"
  if [ -n "$scratch" ]; then
    procs=$(naming "$scratch" | xargs)
    [ -z "$procs" ] || fail "$what: processes of $scratch still run: $(ps -o pid=,args= -p "${procs// /,}")"
  fi
  [ -z "$left" ] && [ -z "${procs:-}" ] && ok "$what: nothing left"
}

if [ "$(id -u)" -eq 0 ]; then
  # The set-up reproduces the trouble: the service users cannot enter the checkout.
  if runuser -u proxy -- test -x "$home" || runuser -u www-data -- test -x "$home"; then
    fail "the service users may enter $home; the test shows nothing"
  fi
fi

# 1. Both sets of peers start from the private checkout and answer through Squid.
out=$("$start" "$peers" "$base" 2>&1) || fail "start.sh in a private checkout: $out"
out=$("$auth" start "$authp" 2>&1) || fail "auth-peers.sh start in a private checkout: $out"
s1=$(readlink "$peers")
a1=$(readlink "$authp")
case "$s1" in /tmp/tz-peers.*) ok "peer files in $s1" ;; *) fail "peer folder is $s1" ;; esac
case "$a1" in /tmp/tz-peers.*) ok "auth peer files in $a1" ;; *) fail "auth peer folder is $a1" ;; esac
[ -e "$peers/ready" ] || fail "no ready file behind $peers"
[ -e "$authp/peers.env" ] || fail "no peers.env behind $authp"
[ -e "$peers/tls/ca.pem" ] || fail "the certificates are not reached through $peers"
body=$(through_proxy $((base + 4)) "http://127.0.0.1:$base/index.txt")
[ "$body" = "origin ok" ] && ok "squid forwards to apache" || fail "through squid: '$body'"
body=$(through_proxy $((auth_base + 8)) "http://127.0.0.1:$((auth_base + 2))/index.txt" \
  "$(printf alice:alice-pw | base64)")
[ "$body" = "origin ok" ] && ok "squid with Basic forwards to apache" ||
  fail "through squid with Basic: '$body'"

# 2. A start over running peers (a run whose stop never came) stops them first.
old=$(naming "$s1" | xargs)
old_auth=$(naming "$a1" | xargs)
out=$("$start" "$peers" "$base" 2>&1) || fail "start.sh over running peers: $out"
out=$("$auth" start "$authp" 2>&1) || fail "auth-peers.sh start over running peers: $out"
s2=$(readlink "$peers")
a2=$(readlink "$authp")
[ -e "$s1" ] && fail "the earlier scratch folder $s1 is left"
[ -e "$a1" ] && fail "the earlier scratch folder $a1 is left"
for p in $old $old_auth; do
  [ -d "/proc/$p" ] && grep -qzF /tmp/tz-peers. "/proc/$p/cmdline" && fail "earlier peer $p still runs"
done
[ "$s2" != "$s1" ] && [ -e "$peers/ready" ] && [ -e "$authp/peers.env" ] &&
  ok "a start replaces the peers of an earlier run"

# 3. Stop: nothing listens, no peer runs, the scratch folders and the links are gone.
"$stop" "$peers"
"$auth" stop "$authp"
nothing_left "stop.sh" "$s2" $ports
nothing_left "auth-peers.sh stop" "$a2" $auth_ports
[ -e "$s2" ] || [ -e "$a2" ] || [ -L "$peers" ] || [ -L "$authp" ] ||
  ok "the scratch folders and the links are removed"

# 4. A peer that cannot start: the start fails, shows the peer's own last lines, and stops the
# peers it had started (Apache, the KDC and the Twisted peers start before Squid).
fake=$work/fake-bin
mkdir -p "$fake"
printf '#!/bin/sh\necho "FATAL: the test squid refuses to start" >&2\nexit 1\n' >"$fake/squid"
chmod 755 "$fake/squid"
for which in start auth; do
  if [ $which = start ]; then
    out=$(PATH=$fake:$PATH "$start" "$peers" "$base" 2>&1)
    rc=$? ptr=$peers check_ports=$ports
  else
    out=$(PATH=$fake:$PATH "$auth" start "$authp" 2>&1)
    rc=$? ptr=$authp check_ports=$auth_ports
  fi
  scratch=$(readlink "$ptr")
  [ $rc -ne 0 ] || fail "$which: started with a squid that cannot start"
  if grep -q "FATAL: the test squid refuses to start" <<<"$out" && grep -q "squid" <<<"$out"; then
    ok "$which: the failure shows squid's own last lines"
  else
    fail "$which: the failure does not show squid's output: $out"
  fi
  nothing_left "$which after a failed start" "$scratch" $check_ports
done
grep -q "FATAL: the test squid" "$peers/missing" 2>/dev/null ||
  fail "the missing file does not tell the test programs why"

# 5. A port taken by something else: the start names it and starts nothing.
python3 -c 'import socket,sys,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(120)' $((auth_base + 9)) &
holder=$!
for _ in $(seq 100); do [ -n "$(listening $((auth_base + 9)))" ] && break; sleep 0.05; done
out=$("$auth" start "$authp" 2>&1) && fail "auth-peers.sh started with its port taken"
grep -q "port $((auth_base + 9)) is in use" <<<"$out" && ok "a taken port is named" ||
  fail "a taken port is not named: $out"
kill "$holder"
wait "$holder" 2>/dev/null
holder=
nothing_left "after a taken port" "$(readlink "$authp")" $auth_ports

# 6. A start interrupted midway: terminated, it stops what it had started; killed outright, the
# next start clears what it left.
interrupt() {  # SIGNAL POINTER COMMAND... ; interrupts COMMAND once it has launched Apache
  local sig=$1 ptr=$2 pid
  shift 2
  "$@" >"$work/interrupted.log" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    [ -e "$(readlink "$ptr" 2>/dev/null)/run/apache.pid" ] && break
    sleep 0.05
  done
  kill "-$sig" "$pid"
  wait "$pid" 2>/dev/null
}
interrupt TERM "$peers" "$start" "$peers" "$base"
scratch=$(readlink "$peers")
sleep 1
nothing_left "start.sh terminated midway" "$scratch" $ports
interrupt KILL "$authp" "$auth" start "$authp"
scratch=$(readlink "$authp")
sleep 1
[ -n "$(naming "$scratch")" ] || echo "note: the killed start had nothing running yet"

# 7. After all that, the peers start again and stop clean.
out=$("$start" "$peers" "$base" 2>&1) || fail "start.sh after failed runs: $out"
out2=$("$auth" start "$authp" 2>&1) || fail "auth-peers.sh after failed and killed runs: $out2"
[ -e "$scratch" ] && fail "the killed start's folder $scratch is left"
nothing_left "the killed start's peers" "$scratch"
[ -e "$peers/ready" ] && [ -e "$authp/peers.env" ] && ok "the peers start after failed runs"
s3=$(readlink "$peers")
a3=$(readlink "$authp")
"$stop" "$peers"
"$auth" stop "$authp"
nothing_left "final stop" "$s3" $ports
nothing_left "final auth stop" "$a3" $auth_ports

echo "$failures failure(s)"
[ $failures -eq 0 ]
