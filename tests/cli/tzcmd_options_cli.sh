#!/usr/bin/env bash
# tzcmd: --help and --version, and the interactive prompt on a real terminal (through script):
# blank lines are skipped, ".quit" ends the session, end of input ends it too.
set -u
tool="$1/tools/tzcmd/tzcmd"
dir="$2"
rm -rf "$dir" && mkdir -p "$dir"
fail=0
check() {  # description condition...
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

"$tool" --help >"$dir/help" 2>&1; check "--help exits 0" test $? -eq 0
check "--help prints the usage" grep -q "usage: tzcmd" "$dir/help"
"$tool" -h >/dev/null 2>&1; check "-h exits 0" test $? -eq 0
"$tool" --version >"$dir/version" 2>&1; check "--version exits 0" test $? -eq 0
check "--version names the tool" grep -qE "^tzcmd [0-9]+\.[0-9]+\.[0-9]+$" "$dir/version"
check "--version names the library's version" grep -qE "^libtzc [0-9]+\.[0-9]+\.[0-9]+$" "$dir/version"
"$tool" --bogus >/dev/null 2>&1; check "an unknown option exits 2" test $? -eq 2

# At the prompt: a blank line does not quit; .quit does, so the last command never runs.
printf '\n   \nTZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|first|\nTZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|\n.quit\nTZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|\n' \
  >"$dir/input"
TERM=dumb script -qec "$tool" /dev/null <"$dir/input" >"$dir/prompt" 2>&1
check "the prompt session exits 0" test $? -eq 0
check "blank lines are skipped, not the end" grep -q "^first" "$dir/prompt"
check "nothing runs after .quit" test "$(grep -cE $'^first\r?$' "$dir/prompt")" -eq 1

# End of input ends it as well.
printf 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|x|\n' >"$dir/input2"
timeout 20 script -qec "$tool" /dev/null <"$dir/input2" >"$dir/prompt2" 2>&1
check "end of input ends the prompt" test $? -eq 0

exit $fail
