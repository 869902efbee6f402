#!/usr/bin/env bash
# Stops the peers that scripts/peers/start.sh (or auth-peers.sh) started behind DIR, and any
# process still naming their scratch folder, then removes the scratch folder and DIR.
set -u
ptr=${1:?usage: stop.sh DIR}
. "$(dirname "$0")/lib.sh"
peers_stop "$ptr"
