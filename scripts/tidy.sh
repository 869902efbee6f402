#!/usr/bin/env bash
# Runs clang-tidy (the checks of .clang-tidy) over the library's sources, with the compile
# commands of a build folder (build/debug by default, configured first when missing). Prints the
# findings; exits non-zero when there are any.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake --preset debug >/dev/null || exit 1
fi
mapfile -t files < <(git ls-files 'client/*.cc')
out=$(mktemp)
trap 'rm -f "$out"' EXIT
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet >"$out" 2>/dev/null
grep -E '^[^ ].*: (warning|error): ' "$out" | sort -u
if grep -qE ': (warning|error): ' "$out"; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: no findings"
