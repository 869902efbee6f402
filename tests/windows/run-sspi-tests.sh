#!/usr/bin/env bash
# HTTP authentication through SSPI under wine64 (a test of the Windows tier): starts the real
# authentication peers (scripts/peers/auth-peers.sh: Apache with NTLM verified by gss-ntlmssp)
# and the stand-in server on the Linux loopback, runs the Windows test program against them and
# stops them again. The peers take fixed loopback ports: like every peer test, run it (or the
# tier) under the peer lock, `flock /tmp/tz-peer.lock`.
#
# usage: run-sspi-tests.sh WINE64 SSPI_TESTS_EXE
# Uses the Wine prefix of WINEPREFIX when set (the tier makes one), else one of its own. The
# stand-in server is the Linux debug build's (built here when it is missing).
set -uo pipefail
wine=${1:?usage: run-sspi-tests.sh WINE64 SSPI_TESTS_EXE}
program=${2:?usage: run-sspi-tests.sh WINE64 SSPI_TESTS_EXE}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# Ports of the peers in the Windows tier: beside those of the Linux builds (28100 + 0, 20, 40, 60).
export TZ_AUTH_PEER_PORT=${TZ_SSPI_PEER_PORT:-28180}

scratch=$(mktemp -d /tmp/tz-sspi.XXXXXXXX)
standin_pid=
own_prefix=
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2> /dev/null && wait "$standin_pid" 2> /dev/null
  "$source_dir"/scripts/peers/auth-peers.sh stop "$scratch"/peers > /dev/null 2>&1
  [ -n "$own_prefix" ] && "$(dirname "$wine")/wineserver" -k > /dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "run-sspi-tests: $*"
  exit 1
}

standin=$source_dir/build/debug/tools/standin/tzstandin
if [ ! -x "$standin" ]; then
  (cd "$source_dir" && cmake --preset debug > /dev/null &&
    cmake --build --preset debug --target tzstandin > "$scratch"/standin-build.log 2>&1) ||
    fail "the stand-in server (tzstandin of the debug build) cannot be built: $(tail -20 "$scratch"/standin-build.log)"
fi

"$source_dir"/scripts/peers/auth-peers.sh start "$scratch"/peers > "$scratch"/peers.log 2>&1 ||
  fail "the authentication peers did not start: $(cat "$scratch"/peers.log)"
# shellcheck disable=SC1091
. "$scratch"/peers/peers.env
# The realm and the logged-on user's ticket cache, as a user's session would provide them; Wine's
# Kerberos package reads them on the Linux side.
export KRB5_CONFIG KRB5CCNAME

"$standin" --port 0 --log "$scratch"/standin.log > "$scratch"/standin.port 2>&1 &
standin_pid=$!
for _ in $(seq 100); do
  [ -s "$scratch"/standin.port ] && break
  sleep 0.1
done
standin_port=$(head -1 "$scratch"/standin.port)
[[ $standin_port =~ ^[0-9]+$ ]] || fail "the stand-in server did not start: $(cat "$scratch"/standin.port)"

if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=1
  export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wine" wineboot -i > "$scratch"/wineboot.log 2>&1 || fail "wineboot failed: $(tail -20 "$scratch"/wineboot.log)"
fi
export WINEDEBUG=-all
# SSPI's NTLM under Wine runs winbind's helper.
command -v ntlm_auth > /dev/null || fail "ntlm_auth is missing (package winbind, scripts/install-deps.sh)"

# Wine's output goes to a file, never a pipe: wineserver would keep the pipe open.
TZ_SSPI_ORIGIN=$ORIGIN TZ_SSPI_PROXY_NTLM=$PROXY_NTLM TZ_SSPI_PROXY_NEGOTIATE=$PROXY_NEGOTIATE \
  TZ_SSPI_STANDIN=$standin_port \
  "$wine" "$program" > "$scratch"/sspi_tests.log 2>&1
rc=$?
cat "$scratch"/sspi_tests.log
exit $rc
