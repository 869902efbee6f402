#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it the way a programmer would: the installed
# tzcmd runs from the prefix's bin, and two small programs are built against the installed library,
# one through find_package(tzc) and one from the flags of pkg-config. Both must run against the
# prefix's libtzc.so alone, never against the build tree's.
# The scratch prefix lies outside the build tree, so that any path into the tree stands out.
# usage: install_test.sh BUILD_DIR SOURCE_DIR CMAKE C_COMPILER GENERATOR VERSION LIBDIR
set -uo pipefail
build=$1 source=$2 cmake=$3 cc=$4 generator=$5 version=$6 libdir=$7
here=$(cd "$(dirname "$0")" && pwd)
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# Runs a command with a plain environment: no LD_LIBRARY_PATH unless given, no build directory.
plain() { env -i PATH=/usr/bin:/bin HOME="$scratch" "$@"; }
# The directory a program's libtzc.so.0 is loaded from, in a plain environment with the library
# path given (if any).
tzc_dir() {
  env -i PATH=/usr/bin:/bin ${2:+LD_LIBRARY_PATH="$2"} ldd "$1" |
    awk '$1 == "libtzc.so.0" { print $3 }' | xargs -r realpath | xargs -r dirname
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tzc_install.XXXXXX") || exit 1
prefix=$scratch/prefix
if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
  cat "$scratch/install.log" >&2
  echo "FAILED: cmake --install (scratch kept in $scratch)" >&2
  exit 1
fi
lib=$prefix/$libdir
lib_real=$(realpath "$lib")

# The library with its SONAME chain, the header, the programs, their manual pages, the
# documentation and both package descriptions.
if [ ! -f "$lib/libtzc.so.$version" ] || [ -L "$lib/libtzc.so.$version" ]; then
  fail "libtzc.so.$version missing"
fi
[ "$(readlink "$lib/libtzc.so.0")" = "libtzc.so.$version" ] || fail "libtzc.so.0 must link to libtzc.so.$version"
[ "$(readlink "$lib/libtzc.so")" = "libtzc.so.0" ] || fail "libtzc.so must link to libtzc.so.0"
soname=$(readelf -d "$lib/libtzc.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libtzc.so.0" ] || fail "SONAME is '$soname', not libtzc.so.0"
for f in include/tzc.h bin/tzcmd bin/tzd bin/tzlzh bin/tzpack bin/tzinstall share/man/man1/tzcmd.1 \
         share/man/man1/tzd.1 \
         share/man/man1/tzlzh.1 share/man/man1/tzpack.1 share/man/man8/tzinstall.8 \
         share/doc/tzc/README.md share/doc/tzc/lzhuf_format.md share/doc/tzc/examples/session.tz \
         "$libdir/cmake/tzc/tzcConfig.cmake" "$libdir/cmake/tzc/tzcConfigVersion.cmake" \
         "$libdir/pkgconfig/tzc.pc"; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for page in man1/tzcmd.1 man1/tzd.1 man1/tzlzh.1 man1/tzpack.1 man8/tzinstall.8; do
  grep -q "tzc $version" "$prefix/share/man/$page" || fail "$page does not name version $version"
done
# Nothing installed points back into the build or the source tree (the ELF files' debugging
# information names the sources, so they are checked through their dynamic section instead).
while IFS= read -r -d '' f; do
  if head -c 4 "$f" | grep -q ELF; then
    readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF -e "$build" -e "$source" && fail "$f has a search path into the build"
  elif grep -qF -e "$build" -e "$source" "$f"; then
    fail "$f names the build or source tree"
  fi
done < <(find "$prefix" -type f -print0)

# The installed tzcmd finds the installed library by itself.
out=$(plain "$prefix/bin/tzcmd" 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|' \
  'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|' 2>&1)
[ "$out" = $'\n1' ] || fail "installed tzcmd printed '$out'"
out=$(plain "$prefix/bin/tzcmd" --version 2>&1)
[ "$out" = "tzcmd $version"$'\n'"library libtzc.so.$version" ] || fail "installed tzcmd --version printed '$out'"
[ "$(tzc_dir "$prefix/bin/tzcmd")" = "$lib_real" ] || fail "installed tzcmd does not load $lib/libtzc.so.0"
# And so does tzd.
out=$(plain "$prefix/bin/tzd" -h 2>&1)
[[ "$out" == *"usage: tzd [options]"* ]] || fail "installed tzd -h printed '$out'"
[ "$(tzc_dir "$prefix/bin/tzd")" = "$lib_real" ] || fail "installed tzd does not load $lib/libtzc.so.0"
# The Python package, from the prefix's Python path alone, loads the prefix's library.
out=$(plain PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$prefix/lib/python3/dist-packages" \
  python3 -c 'import tzc, os; print(tzc.version(), os.path.realpath(tzc.library_path()))' 2>&1)
[ "$out" = "$version $(realpath "$lib/libtzc.so.$version")" ] || fail "installed Python package printed '$out'"

# A CMake project: find_package(tzc) through CMAKE_PREFIX_PATH, linked to tzc::tzc.
if plain "$cmake" -S "$here/consumer" -B "$scratch/cmake_consumer" -G "$generator" \
     -DCMAKE_C_COMPILER="$cc" -DCMAKE_PREFIX_PATH="$prefix" >"$scratch/consumer.log" 2>&1 &&
   plain "$cmake" --build "$scratch/cmake_consumer" >>"$scratch/consumer.log" 2>&1; then
  grep -q "^tzc_DIR:PATH=$lib/cmake/tzc$" "$scratch/cmake_consumer/CMakeCache.txt" ||
    fail "find_package(tzc) did not find the prefix's package: $(grep ^tzc_DIR "$scratch/cmake_consumer/CMakeCache.txt")"
  out=$(plain "$scratch/cmake_consumer/consumer" 2>&1)
  [ "$out" = installed ] || fail "CMake consumer printed '$out'"
  [ "$(tzc_dir "$scratch/cmake_consumer/consumer")" = "$lib_real" ] || fail "CMake consumer does not load $lib/libtzc.so.0"
else
  cat "$scratch/consumer.log" >&2
  fail "the CMake consumer does not build against the installed package"
fi

# A plain compiler line from pkg-config.
pc() { plain PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config "$@"; }
[ "$(pc --modversion tzc)" = "$version" ] || fail "pkg-config --modversion tzc printed '$(pc --modversion tzc)'"
flags=$(pc --cflags --libs tzc)
for word in "-I$prefix/include" "-L$lib" -ltzc; do
  case " $flags " in
    *" $word "*) ;;
    *) fail "pkg-config --cflags --libs tzc printed '$flags', without $word" ;;
  esac
done
# shellcheck disable=SC2086  # the flags are words
if plain "$cc" -o "$scratch/pc_consumer" "$here/consumer/consumer.c" $flags 2>"$scratch/pc.log"; then
  out=$(plain LD_LIBRARY_PATH="$lib" "$scratch/pc_consumer" 2>&1)
  [ "$out" = installed ] || fail "pkg-config consumer printed '$out'"
  [ "$(tzc_dir "$scratch/pc_consumer" "$lib")" = "$lib_real" ] ||
    fail "pkg-config consumer does not load $lib/libtzc.so.0"
else
  cat "$scratch/pc.log" >&2
  fail "the pkg-config consumer does not compile"
fi

if [ $failures -ne 0 ]; then
  echo "$failures install check(s) failed; the scratch prefix is kept in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
echo "installed into a scratch prefix; tzcmd, the CMake and the pkg-config consumers ran from it"
