#!/usr/bin/env bash
# Builds OpenSSL for Windows with mingw-w64 from Debian 12's source package (static libcrypto and
# libssl with their headers; no programs, tests or manuals) into a cache outside the checkout,
# once per version and architecture, and prints the folder of the result on its last line:
#
#   scripts/build-openssl-mingw.sh x86_64|i686
#   -> ${XDG_CACHE_HOME:-$HOME/.cache}/tzc/openssl-<version>-<arch>/{include,lib}
#
# The version is the one of the source package behind Debian's libssl-dev (the newest apt knows
# that the pool still holds; a cached build of any of them is taken without asking the network).
# The source package is fetched from deb.debian.org with its .dsc and checked against the
# checksums the .dsc lists, then unpacked with dpkg-source, which applies Debian's patches.
# Everything but the last line goes to standard error, so CMake can read the folder.
set -euo pipefail

arch=${1:?usage: $0 x86_64|i686}
case "$arch" in
  x86_64) target=mingw64 ;;
  i686) target=mingw ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tzc
mkdir -p "$cache"
log() { echo "build-openssl-mingw: $*" >&2; }

# Candidate versions, newest first: what apt knows of the source behind libssl-dev, then the
# version this script was last checked with (the pool drops superseded versions).
candidates() {
  apt-cache show libssl-dev 2>/dev/null | sed -n 's/^Version: //p' | sort -V -r -u
  echo "3.0.17-1~deb12u2"
}
mapfile -t versions < <(candidates | awk '!seen[$0]++')

prefix_of() { echo "$cache/openssl-${1%%-*}-$arch"; }

# A build that is there already (its stamp names the full Debian version).
for version in "${versions[@]}"; do
  prefix=$(prefix_of "$version")
  if [ -f "$prefix/.built" ]; then
    echo "$prefix"
    exit 0
  fi
done

# One build at a time for this architecture (several worktrees may configure at once); whoever
# waited takes the result of the one before.
exec 9>"$cache/.openssl-$arch.lock"
flock 9
for version in "${versions[@]}"; do
  prefix=$(prefix_of "$version")
  if [ -f "$prefix/.built" ]; then
    echo "$prefix"
    exit 0
  fi
done

command -v curl >/dev/null || { log "curl is missing"; exit 1; }
command -v dpkg-source >/dev/null || { log "dpkg-source (dpkg-dev) is missing"; exit 1; }
pools=(http://deb.debian.org/debian/pool/main/o/openssl
       http://deb.debian.org/debian-security/pool/updates/main/o/openssl)
sources=$cache/src
mkdir -p "$sources"

# Fetches <version>'s .dsc and the files it lists into $sources; true when all arrived and match.
fetch() {
  local version=$1 pool dsc=openssl_$1.dsc
  for pool in "${pools[@]}"; do
    if [ -f "$sources/$dsc" ] || curl -sSfL --retry 2 -o "$sources/$dsc.part" "$pool/$dsc" 2>/dev/null; then
      [ -f "$sources/$dsc" ] || mv "$sources/$dsc.part" "$sources/$dsc"
      local ok=1 sum size file
      while read -r sum size file; do
        if [ ! -f "$sources/$file" ] || ! echo "$sum  $sources/$file" | sha256sum -c --status; then
          rm -f "$sources/$file"
          curl -sSfL --retry 2 -o "$sources/$file" "$pool/$file" || { ok=0; break; }
          echo "$sum  $sources/$file" | sha256sum -c --status || { log "$file: checksum mismatch"; ok=0; break; }
        fi
      done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$sources/$dsc" | sed -n 's/^ \([0-9a-f]\{64\}\) \([0-9]*\) \(.*\)$/\1 \2 \3/p')
      [ $ok -eq 1 ] && return 0
      rm -f "$sources/$dsc"
    fi
    rm -f "$sources/$dsc.part"
  done
  return 1
}

chosen=
for version in "${versions[@]}"; do
  if fetch "$version"; then chosen=$version; break; fi
  log "openssl $version is not in the pool"
done
[ -n "$chosen" ] || { log "no OpenSSL source package could be fetched"; exit 1; }

prefix=$(prefix_of "$chosen")
work=$(mktemp -d "$cache/.openssl-build.XXXXXXXX")
trap 'rm -rf "$work"' EXIT
log "building OpenSSL $chosen for $arch in $work"
start=$(date +%s)
dpkg-source --no-check -x "$sources/openssl_$chosen.dsc" "$work/src" >&2
cd "$work/src"
# ccache when there is one: a rebuild of the same version (a cleared cache) costs little.
launcher=
command -v ccache >/dev/null && launcher="ccache "
export CC="${launcher}$arch-w64-mingw32-gcc" AR="$arch-w64-mingw32-ar" RANLIB="$arch-w64-mingw32-ranlib" \
  RC="$arch-w64-mingw32-windres"
./Configure "$target" no-shared no-module no-legacy no-engine no-dso no-tests \
  --prefix="$work/out" --libdir=lib >&2
make -j"$(nproc)" build_libs >&2
make install_dev >&2
rm -rf "$work/out/lib/pkgconfig" "$prefix"
echo "$chosen built in $(($(date +%s) - start)) s" >"$work/out/.built"
mv "$work/out" "$prefix"
log "OpenSSL $chosen for $arch: $(cat "$prefix/.built")"
echo "$prefix"
