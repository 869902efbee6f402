#!/usr/bin/env bash
# Stops the peers that scripts/peers/start.sh started in DIR (each by its own process id).
set -u
dir=${1:?directory}
stop() {
  local p
  p=$(cat "$1" 2>/dev/null) || return 0
  kill "$p" 2>/dev/null
  for _ in $(seq 50); do
    case "$(ps -o stat= -p "$p" 2>/dev/null)" in "" | Z*) return 0 ;; esac
    sleep 0.1
  done
  kill -9 "$p" 2>/dev/null
  true
}
for f in "$dir"/*.fg.pid; do [ -e "$f" ] && stop "$f"; done
rm -f "$dir/ready"
exit 0
