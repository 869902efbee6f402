# Shared by start.sh, stop.sh and auth-peers.sh (sourced, not run).
#
# The peers' files (configuration, certificates, keytabs, databases, logs, pid files) live in a
# scratch folder made with mktemp under /tmp, traversable by everyone, so that daemons which
# drop to a service user (Squid as proxy, Apache's workers as www-data) reach them wherever the
# checkout and the build tree are, even inside a home folder only its owner may enter. The
# folder the caller names (in the build tree) is only a pointer: a symbolic link to the scratch
# folder, so that test programs read the peers' files through it. Nothing a peer reads comes
# from the checkout.
#
# Every peer is started by peer_launch, which records its process id in run/NAME.pid and the
# logs that tell why it stopped in run/NAME.logs. Every peer's command line names the scratch
# folder, which finds the ones whose pid file was never written (a start killed midway).

umask 022
export PATH=$PATH:/usr/sbin:/sbin
peer_marker=.tz-peer-scratch
peer_tmp=/tmp

# The scratch folder POINTER leads to (nothing when there is none); a real folder is that of an
# older layout, which kept the files in the build tree.
peer_scratch_of() {
  local ptr=$1
  if [ -L "$ptr" ]; then
    readlink "$ptr"
  elif [ -d "$ptr" ]; then
    (cd "$ptr" && pwd -P)
  fi
}

# Whether FOLDER holds peer files only (so it may be removed): the scratch marker, or an empty
# folder, or one laid out by an earlier version of these scripts.
peer_folder_is_ours() {
  local f=$1
  [ -e "$f/$peer_marker" ] && return 0
  [ -z "$(ls -A "$f" 2>/dev/null)" ] && return 0
  [ -e "$f/ready" ] || [ -e "$f/missing" ] || [ -e "$f/peers.env" ] || [ -d "$f/run" ] ||
    compgen -G "$f/*.fg.pid" >/dev/null
}

# Process ids whose command line names FOLDER/ (the peers of that scratch folder and their
# workers and helpers), this shell excluded.
peer_pids_of() {
  local f
  for f in $(grep -lzFf <(printf '%s/\n' "$1") /proc/[0-9]*/cmdline 2>/dev/null); do
    f=${f#/proc/}
    f=${f%/cmdline}
    [ "$f" = $$ ] || [ "$f" = "${BASHPID:-}" ] || echo "$f"
  done
}

# Whether process PID still runs (a zombie has ended).
peer_alive() {
  local stat
  { read -r stat </proc/"$1"/stat; } 2>/dev/null || return 1
  stat=${stat##*) }
  case "$stat" in Z* | X*) return 1 ;; *) return 0 ;; esac
}

# Whether process PID is a peer of FOLDER: its command line or working folder names the folder
# (the Twisted peers of older versions ran from the checkout, under their own name).
peer_is_of() {
  local p=$1 s=$2 cwd
  grep -qzF -e "$s/" -e digest_md5sess_peers.py "/proc/$p/cmdline" 2>/dev/null && return 0
  cwd=$(readlink "/proc/$p/cwd" 2>/dev/null) || return 1
  case "$cwd/" in "$s"/*) return 0 ;; esac
  return 1
}

# Stops every peer of scratch folder FOLDER: the recorded ones (when their command line still
# names the folder, so a reused process id is left alone) and any other process naming it.
# Signals all first, then waits for them side by side, then kills what is left.
peer_stop_processes() {
  local s=$1 f p pids=() n
  for f in "$s"/run/*.pid "$s"/*.fg.pid; do
    [ -e "$f" ] || continue
    p=$(cat "$f" 2>/dev/null) || continue
    case "$p" in '' | *[!0-9]*) continue ;; esac
    peer_is_of "$p" "$s" && pids+=("$p")
  done
  while read -r p; do [ -n "$p" ] && pids+=("$p"); done < <(peer_pids_of "$s")
  [ ${#pids[@]} -eq 0 ] && return 0
  kill "${pids[@]}" 2>/dev/null
  for n in $(seq 100); do
    for p in "${pids[@]}"; do peer_alive "$p" && break; p=; done
    [ -z "$p" ] && break
    [ "$n" = 50 ] && kill -9 "${pids[@]}" 2>/dev/null
    sleep 0.1
  done
  # Helpers started after the first look (a dying Squid may restart one) go the hard way.
  while read -r p; do [ -n "$p" ] && kill -9 "$p" 2>/dev/null; done < <(peer_pids_of "$s")
  rm -f "$s"/run/*.pid "$s"/*.fg.pid "$s/ready"
  return 0
}

# Stops the peers POINTER leads to and removes their scratch folder and the pointer.
peers_stop() {
  local ptr=$1 s
  s=$(peer_scratch_of "$ptr")
  if [ -n "$s" ] && [ -d "$s" ]; then
    if ! peer_folder_is_ours "$s"; then
      echo "$ptr leads to $s, which does not hold test peers; left alone" >&2
      return 1
    fi
    peer_stop_processes "$s"
    rm -rf "$s"
  else
    case "$s" in "$peer_tmp"/tz-peers.?*) peer_stop_processes "$s" ;; esac  # removed under its peers
  fi
  if [ -L "$ptr" ]; then rm -f "$ptr"; elif [ -d "$ptr" ]; then rm -rf "$ptr"; fi
  return 0
}

# Whether every folder from / to FOLDER may be entered by everyone.
peer_traversable() {
  local d=$1 mode
  while :; do
    mode=$(stat -Lc %a "$d") || return 1
    [ $((8#$mode & 1)) -eq 1 ] || { echo "$d"; return 1; }
    [ "$d" = / ] && return 0
    d=$(dirname "$d")
  done
}

# Stops what an earlier run left behind POINTER, makes a fresh scratch folder, points POINTER at
# it and enters it; sets S to the scratch folder. Leaves POINTER alone when it is not a peer
# folder.
peers_new_scratch() {
  local ptr=$1 closed
  peers_stop "$ptr" || exit 1
  mkdir -p "$(dirname "$ptr")"
  S=$(mktemp -d "$peer_tmp/tz-peers.XXXXXXXX") || exit 1
  chmod 755 "$S"
  : >"$S/$peer_marker"
  mkdir "$S/run"
  closed=$(peer_traversable "$S") || {
    rm -rf "$S"
    echo "the service users of the peers cannot enter ${closed:-a folder} on the way to $S" >&2
    exit 1
  }
  ln -s "$S" "$ptr.new.$$"
  mv -T "$ptr.new.$$" "$ptr"
  cd "$S"  # the peers' working folder too
}

# Runs COMMAND... in the background as peer NAME, its output in run/NAME.out; LOGS are the
# peer's own log files, shown besides that output when it fails.
#   peer_launch NAME "LOGS" COMMAND...
peer_launch() {
  local name=$1 logs=$2
  shift 2
  printf '%s\n' "$S/run/$name.out" $logs >"$S/run/$name.logs"
  "$@" >"$S/run/$name.out" 2>&1 </dev/null &
  echo $! >"$S/run/$name.pid"
}

# The last lines of peer NAME's logs.
peer_tails() {
  local log
  while read -r log; do
    [ -s "$log" ] || continue
    echo "--- last lines of $log:"
    tail -n 20 "$log" | sed 's/^/    /'
  done <"$S/run/$1.logs"
}

# The failure report: MESSAGE, then the last log lines of NAME (if given) and of every peer that
# has ended; on stderr and in the scratch folder's "missing" file, which the test programs show.
peer_failed=
peer_fail() {
  local message=$1 name=${2:-} f n
  {
    echo "peer start failed: $message"
    [ -n "$name" ] && [ -e "$S/run/$name.logs" ] && peer_tails "$name"
    for f in "$S"/run/*.logs; do
      [ -e "$f" ] || continue
      n=$(basename "$f" .logs)
      [ "$n" = "$name" ] && continue
      if [ -e "$S/run/$n.pid" ] && ! peer_alive "$(cat "$S/run/$n.pid")"; then
        echo "(peer $n has ended)"
        peer_tails "$n"
      fi
    done
  } | tee -a "$S/missing" >&2
  peer_failed=1
  exit 1
}

# Waits until something listens on 127.0.0.1:PORT, the port of peer NAME; fails with the peer's
# last log lines when it ends first or nothing listens within a generous bound.
peer_wait_port() {
  local port=$1 name=$2 pid
  pid=$(cat "$S/run/$name.pid")
  for _ in $(seq 600); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    if ! peer_alive "$pid"; then
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
      peer_fail "$name ended before listening on 127.0.0.1:$port" "$name"
    fi
    sleep 0.05
  done
  peer_fail "nothing listens on 127.0.0.1:$port ($name) after 30 s" "$name"
}

# Fails when something already listens on one of PORTS, naming it.
peer_ports_free() {
  local p who
  for p in "$@"; do
    if (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then
      who=$(ss -Hltnp "sport = :$p" 2>/dev/null | sed -n 's/.*users:((\(.*\)))/\1/p' | head -1)
      peer_fail "port $p is in use${who:+ by $who}: stop what listens there or choose other ports"
    fi
  done
}

# Installed by the start scripts: a start that fails, or is interrupted, stops every peer it
# had started (the scratch folder stays, for its logs, until the next start or stop).
peer_on_exit() {
  local rc=$1
  set +e
  [ "$rc" -eq 0 ] && return 0
  if [ -z "$peer_failed" ] && [ -n "${S:-}" ] && [ -d "$S/run" ]; then
    (peer_fail "${peer_error:-stopped with status $rc}")
  fi
  [ -n "${S:-}" ] && [ -d "$S" ] && peer_stop_processes "$S"
  rm -f "${S:-/nonexistent}/ready"
}
peer_error=
peer_traps() {
  trap 'peer_on_exit $?' EXIT
  trap 'peer_error="interrupted"; exit 129' HUP
  trap 'peer_error="interrupted"; exit 130' INT
  trap 'peer_error="terminated"; exit 143' TERM
  trap 'peer_error="line $LINENO: $BASH_COMMAND"' ERR
}
