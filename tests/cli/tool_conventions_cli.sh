#!/usr/bin/env bash
# The conventions every program shares: -h and --help print the usage to standard output and
# exit 0 doing nothing else; --version prints the program's name and the library's version and
# exits 0. tzd --help must not connect: a listener on the port it would use sees nothing.
set -u
build="$1"
dir="$2"
rm -rf "$dir" && mkdir -p "$dir"
fail=0
version=$(sed -n 's/^#define TZC_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  "$(dirname "$0")/../../include/tzc.h" | paste -sd.)
[ -n "$version" ] || { echo "FAIL: no version in tzc.h"; exit 1; }

# program | option | exit status | what standard output must hold (extended regex)
cases=(
  "tools/tzcmd/tzcmd|-h|0|^usage: tzcmd "
  "tools/tzcmd/tzcmd|--help|0|^usage: tzcmd "
  "tools/tzcmd/tzcmd|--version|0|^tzcmd $version$"
  "tools/tzlzh/tzlzh|-h|0|^usage: tzlzh "
  "tools/tzlzh/tzlzh|--help|0|^usage: tzlzh "
  "tools/tzlzh/tzlzh|--version|0|^tzlzh $version$"
  "tools/tzpack/tzpack|-h|0|^usage: tzpack "
  "tools/tzpack/tzpack|--help|0|^usage: tzpack "
  "tools/tzpack/tzpack|--version|0|^tzpack $version$"
  "installer/tzinstall|-h|0|^usage: tzinstall"
  "installer/tzinstall|--help|0|^usage: tzinstall"
  "installer/tzinstall|--version|0|^tzinstall $version$"
  "console/tzd|-h|0|^usage: tzd \\[options\\]"
  "console/tzd|--help|0|^usage: tzd \\[options\\]"
  "console/tzd|--version|0|^tzd $version$"
)
for case in "${cases[@]}"; do
  IFS='|' read -r program option status pattern <<<"$case"
  # Standard input is empty: a program that asked anything would read its end.
  (cd "$dir" && "$build/$program" "$option" </dev/null >"$dir/out" 2>"$dir/err")
  got=$?
  [ "$got" = "$status" ] || { echo "FAIL: $program $option: status $got, expected $status"; fail=1; }
  grep -qE "$pattern" "$dir/out" || { echo "FAIL: $program $option: no line matching $pattern"; fail=1; }
  [ ! -s "$dir/err" ] || { echo "FAIL: $program $option wrote to standard error: $(head -c 200 "$dir/err")"; fail=1; }
  if [ "$option" = --version ]; then
    grep -qxE "libtzc $version" "$dir/out" || { echo "FAIL: $program --version names no library version"; fail=1; }
  fi
  [ -z "$(ls -A "$dir" | grep -vx -e out -e err)" ] || { echo "FAIL: $program $option left files"; fail=1; }
done
# The help is tzd's fixed text, the same for -h and --help.
"$build/console/tzd" --help >"$dir/help" 2>&1
cmp -s "$dir/help" "$(dirname "$0")/../console/tzd_help.expected" || { echo "FAIL: tzd --help is not the fixed help"; fail=1; }

# tzd --help with a port that a listener holds: no connection arrives.
python3 - "$build/console/tzd" <<'PY' || fail=1
import socket, subprocess, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
port = listener.getsockname()[1]
run = subprocess.run([sys.argv[1], "-p", str(port), "--help"], capture_output=True, timeout=30)
listener.settimeout(0.5)
try:
    listener.accept()
    print("FAIL: tzd --help connected")
    sys.exit(1)
except socket.timeout:
    pass
if run.returncode != 0 or b"usage: tzd" not in run.stdout:
    print("FAIL: tzd -p PORT --help did not show the help")
    sys.exit(1)
PY
rm -rf "$dir"
exit $fail
