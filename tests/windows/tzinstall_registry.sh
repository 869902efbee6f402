#!/usr/bin/env bash
# tzpack.exe and tzinstall.exe under wine64, in the tier's Wine prefix: a tree with non-ASCII
# names is packed and installed into a folder whose name has a blank and a non-ASCII letter; the
# machine environment in the registry gets TAMZO (keeping the type REG_EXPAND_SZ it had) and the
# Bin folder on PATH (REG_EXPAND_SZ, its %SystemRoot% parts unexpanded); the server program is
# started with "-z" and "-i" in its folder through its quoted path. A second installation into
# the same place runs only "-i" and leaves PATH as it is. The values are put back at the end.
set -uo pipefail
wine=$1 tzpack=$2 tzinstall=$3 server=$4
. "$(dirname "$0")/checks.sh"
tz_suite=TzInstallWine
key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
dir=$(mktemp -d /tmp/tz-wine-install.XXXXXXXX)
# The destination, as Windows and as Linux see it (C: is the prefix's drive_c).
dest='C:\tz dest ü'
dest_unix="${WINEPREFIX:-$HOME/.wine}/drive_c/tz dest ü"
restore() {
  if [ -n "${old_path:-}" ]; then
    "$wine" reg add "$key" /v PATH /t REG_EXPAND_SZ /d "$old_path" /f >>"$dir/reg.log" 2>&1
  fi
  "$wine" reg delete "$key" /v TAMZO /f >>"$dir/reg.log" 2>&1
  rm -rf "$dir" "$dest_unix"
}
trap restore EXIT

"$wine" reg query "$key" /v PATH >"$dir/before.txt" 2>&1
old_path=$(sed -n 's/^ *PATH *REG_EXPAND_SZ *//p' "$dir/before.txt" | tr -d '\r')
check MachinePathIsReadable test -n "$old_path"

mkdir -p "$dir/kit" "$dir/core/Bin" "$dir/core/dökümanlar" "$dir/window"
cp "$server" "$dir/core/Bin/tzs.exe"
printf 'satır bir\nsatır iki\n' >"$dir/core/dökümanlar/çiçek.txt"
head -c 70000 /dev/urandom >"$dir/core/dökümanlar/veri ğ.bin"
echo "w=1" >"$dir/window/window.cfg"
cp "$tzinstall" "$dir/kit/tzinstall.exe"
mkdir -p "$dir/core/metin"
printf 'a\nb\n' >"$dir/core/metin/bir.txt"
printf 'c\n' >"$dir/core/metin/iki ş.txt"
"$wine" "$tzpack" -t 'dökümanlar/çiçek.txt' -T metin -R eski "$dir/core" "$dir/kit/tamzo_core.pkg" \
  >"$dir/pack.log" 2>&1
check PackTreeWithNonAsciiNames test -s "$dir/kit/tamzo_core.pkg"
"$wine" "$tzpack" "$dir/window" "$dir/kit/tamzo_window.pkg" >>"$dir/pack.log" 2>&1

# What an earlier installation left in a folder the package empties first (RMDIR with
# subfolders).
mkdir -p "$dest_unix/eski/alt klasör"
echo old >"$dest_unix/eski/alt klasör/x.txt"
echo old >"$dest_unix/eski/y.txt"

# An earlier TAMZO of the expandable type (the process sees it through the registry).
"$wine" reg add "$key" /v TAMZO /t REG_EXPAND_SZ /d 'C:\old place' /f >"$dir/reg.log" 2>&1
printf '%s\ny\n\n' "$dest" >"$dir/answers"
"$wine" "$dir/kit/tzinstall.exe" <"$dir/answers" >"$dir/install.log" 2>&1
check FirstInstallSucceeds has "$dir/install.log" 'Installation terminated successfully'
check DefaultIsThePreviousPlace has "$dir/install.log" 'directory \(C:\\old place\) =>'
check RestartAskedForANewPlace has "$dir/install.log" 'PLEASE RESTART YOUR COMPUTER'
check BinaryFileUnpackedWhole cmp "$dir/core/dökümanlar/veri ğ.bin" "$dest_unix/dökümanlar/veri ğ.bin"
printf 'satır bir\r\nsatır iki\r\n' >"$dir/crlf.txt"
check TextFileGetsCrLf cmp "$dir/crlf.txt" "$dest_unix/dökümanlar/çiçek.txt"
check EmptiedFolderStays test -d "$dest_unix/eski"
check EmptiedFolderHasNothingLeft test -z "$(ls -A "$dest_unix/eski")"
printf 'a\r\nb\r\n' >"$dir/crlf2.txt"
check TextFolderGetsCrLf cmp "$dir/crlf2.txt" "$dest_unix/metin/bir.txt"
printf 'c\r\n' >"$dir/crlf3.txt"
check TextFolderNonAsciiName cmp "$dir/crlf3.txt" "$dest_unix/metin/iki ş.txt"
check ServerForgottenThenRegistered has "$dest_unix/Bin/tzs.log" '^2 -z C:\\tz dest .+\\Bin$'
check ServerRegisteredInItsFolder has "$dest_unix/Bin/tzs.log" '^2 -i C:\\tz dest .+\\Bin$'

"$wine" reg query "$key" >"$dir/after.txt" 2>&1
tr -d '\r' <"$dir/after.txt" >"$dir/after"
check TamzoKeepsExpandableType has "$dir/after" '^ *TAMZO +REG_EXPAND_SZ +C:\\tz dest .$'
check PathStaysExpandable has "$dir/after" '^ *PATH +REG_EXPAND_SZ +%SystemRoot%\\system32;'
check PathGetsTheBinFolder has "$dir/after" '^ *PATH +REG_EXPAND_SZ +.*;C:\\tz dest .\\Bin$'

# Again into the same place: TAMZO names it now, so only "-i" runs, nothing asks for a restart,
# and PATH keeps one entry of the place.
rm -f "$dest_unix/Bin/tzs.log"
printf '\n\n\n' >"$dir/answers"
"$wine" "$dir/kit/tzinstall.exe" <"$dir/answers" >"$dir/again.log" 2>&1
check SamePlaceInstallsAgain has "$dir/again.log" 'Installation terminated successfully'
check SamePlaceAsksNoRestart lacks "$dir/again.log" 'PLEASE RESTART'
check SamePlaceOnlyRegisters has "$dest_unix/Bin/tzs.log" '^2 -i '
check SamePlaceDoesNotForget lacks "$dest_unix/Bin/tzs.log" ' -z '
"$wine" reg query "$key" /v PATH >"$dir/again.txt" 2>&1
check PathHasThePlaceOnce test "$(LC_ALL=C grep -ao 'tz dest' "$dir/again.txt" | wc -l)" -eq 1

# Without an earlier TAMZO the value is a plain string, and the default place is c:\tamzo.
"$wine" reg delete "$key" /v TAMZO /f >>"$dir/reg.log" 2>&1
printf '%s\ny\n\n' "$dest" >"$dir/answers"
"$wine" "$dir/kit/tzinstall.exe" <"$dir/answers" >"$dir/fresh.log" 2>&1
"$wine" reg query "$key" /v TAMZO >"$dir/fresh.txt" 2>&1
tr -d '\r' <"$dir/fresh.txt" >"$dir/fresh"
check FreshInstallSucceeds has "$dir/fresh.log" 'Installation terminated successfully'
check FreshDefaultPlace has "$dir/fresh.log" 'directory \(c:\\tamzo\) =>'
check FreshTamzoIsPlainString has "$dir/fresh" '^ *TAMZO +REG_SZ +C:\\tz dest .$'

# Quitting at the first question changes nothing.
"$wine" reg query "$key" >"$dir/before-quit.txt" 2>&1
printf 'q\n' >"$dir/answers"
rc=0
"$wine" "$dir/kit/tzinstall.exe" <"$dir/answers" >"$dir/quit.log" 2>&1 || rc=$?
"$wine" reg query "$key" >"$dir/after-quit.txt" 2>&1
check QuitEndsWithFailure test "$rc" -ne 0
check QuitChangesNoValue cmp "$dir/before-quit.txt" "$dir/after-quit.txt"

if [ "$tz_failed" -ne 0 ]; then
  for log in pack install again fresh quit; do
    echo "--- $log.log"
    cat "$dir/$log.log"
  done
  echo "--- registry after the first installation"
  cat "$dir/after"
fi
finish
