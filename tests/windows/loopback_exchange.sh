#!/usr/bin/env bash
# loopback_exchange.exe under wine64 against the stand-in server (the Linux tzstandin) on
# 127.0.0.1: plain, TLS with a certificate for 127.0.0.1 trusted through CaFile, and the
# refusals (another CaFile, a certificate for another host, a port where nothing listens).
# The servers listen on ports the kernel chooses; the certificates are made here.
set -euo pipefail
wine=$1 program=$2 standin=$3
[ -x "$standin" ] || { echo "the Linux stand-in server $standin is missing (the debug build's tzstandin)"; exit 1; }
dir=$(mktemp -d /tmp/tz-wine-loop.XXXXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

certificate() {  # name, subjectAltName
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj "/CN=$1" \
    -addext "subjectAltName=$2" -keyout "$dir/$1.key" -out "$dir/$1.pem" >/dev/null 2>&1
}
certificate good "IP:127.0.0.1"
certificate other "IP:127.0.0.1"
certificate elsewhere "DNS:elsewhere.invalid"
cat "$dir/good.pem" "$dir/elsewhere.pem" >"$dir/trusted.pem"

# Starts a stand-in; its port (the first line it writes) goes into the variable `port`.
start() {
  local name=$1; shift
  "$standin" --port 0 --temp-dir "$dir" --log "$dir/$name.log" "$@" >"$dir/$name.port" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    if [ -s "$dir/$name.port" ]; then
      port=$(head -1 "$dir/$name.port")
      return
    fi
    sleep 0.1
  done
  echo "tzstandin $name did not start"
  exit 1
}
start plain
plain=$port
start tls --cert "$dir/good.pem" --key "$dir/good.key"
tls=$port
start mismatch --cert "$dir/elsewhere.pem" --key "$dir/elsewhere.key"
mismatch=$port
# A port where nothing listens: a stand-in's, once it has stopped.
start refused
refused=$port
kill "${pids[-1]}"
wait "${pids[-1]}" 2>/dev/null || true

# Wine's output goes to files, never through a pipe.
rc=0
"$wine" "$program" "127.0.0.1:$plain" "127.0.0.1:$tls" "$dir/trusted.pem" "$dir/other.pem" \
  "127.0.0.1:$mismatch" "127.0.0.1:$refused" >"$dir/out" 2>&1 || rc=$?
cat "$dir/out"
exit $rc
