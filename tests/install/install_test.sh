#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it the way a programmer would: the installed
# tzcmd runs from the prefix's bin, and two small programs are built against the installed library,
# one through find_package(tzc) and one from the flags of pkg-config. Both must run against the
# prefix's libtzc.so alone, never against the build tree's. The Java example runs against the
# installed tzc.jar, and the scripted-mode example of tzstandin's manual page runs as printed.
# Then the Debian packages are made (cpack) into the scratch folder: their names, dependencies and
# contents are checked, they are unpacked into a scratch root and used from there, and lintian
# must find no error in any of them.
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
# The files every install has, relative to the prefix (or /usr in a package): the library, the
# development files, the programs with their manual pages, the Java binding and the documentation.
installed_files=(include/tzc.h bin/tzcmd bin/tzd bin/tzlzh bin/tzpack bin/tzinstall bin/tzstandin
  share/man/man1/tzcmd.1.gz share/man/man1/tzd.1.gz share/man/man1/tzlzh.1.gz
  share/man/man1/tzpack.1.gz share/man/man1/tzstandin.1.gz share/man/man8/tzinstall.8.gz
  share/man/man3/tzc.3.gz share/java/tzc.jar "share/java/tzc-$version.jar"
  share/doc/tzc/README.md share/doc/tzc/commands.md share/doc/tzc/lzhuf_format.md
  share/doc/tzc/examples/session.tz share/doc/tzc/examples/java/Hello.java
  "$libdir/cmake/tzc/tzcConfig.cmake" "$libdir/cmake/tzc/tzcConfigVersion.cmake"
  "$libdir/pkgconfig/tzc.pc")
# The packages, by the name of the Debian package, which is also their documentation folder.
packages=(libtzc0 libtzc-dev tzc-tools libtzc-java)
# Every exported entry point opens tzc(3).
entry_points=(TzOpenRequest TzCommand TzCloseRequest TzExitLib TzOpenRequestW TzCommandW
  TzCloseRequestW TzVersion TzSetProgress TzCancel)

# Checks an installed tree under ROOT (a prefix, or the /usr of unpacked packages).
check_tree() {
  local root=$1 where=$2 f page
  for f in "${installed_files[@]}"; do
    [ -f "$root/$f" ] || fail "$where: $f is not installed"
  done
  for f in "${packages[@]}"; do
    grep -q "^License: Apache-2.0" "$root/share/doc/$f/copyright" 2>/dev/null ||
      fail "$where: share/doc/$f/copyright is missing or names no licence"
  done
  # Manual pages are compressed with gzip -9n: no file name and no time stamp inside, so that
  # packages are reproducible; each names the version.
  while IFS= read -r -d '' page; do
    case $page in
      *.gz) ;;
      *) fail "$where: manual page ${page#"$root"/} is not compressed"; continue ;;
    esac
    [ -L "$page" ] && continue
    gzip -t "$page" 2>/dev/null || fail "$where: ${page#"$root"/} is not gzip data"
    [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' ')" = 0000000000 ] ||
      fail "$where: ${page#"$root"/} carries a name or time stamp (not made with gzip -n)"
    zcat "$page" | grep -q "tzc $version" || fail "$where: ${page#"$root"/} does not name version $version"
  done < <(find "$root/share/man" \( -type f -o -type l \) -print0)
  for f in "${entry_points[@]}"; do
    [ "$(readlink "$root/share/man/man3/$f.3.gz")" = tzc.3.gz ] ||
      fail "$where: man3/$f.3.gz is not a link to tzc.3.gz"
    out=$(plain MANPAGER=cat MANWIDTH=100 man -M "$root/share/man" 3 "$f" 2>&1)
    [[ "$out" == *"TzCancel(TzHandle request)"* && "$out" == *commands.md* ]] ||
      fail "$where: man 3 $f does not show tzc(3): '${out:0:200}'"
  done
  out=$(plain MANPAGER=cat MANWIDTH=100 man -M "$root/share/man" 1 tzstandin 2>&1)
  [[ "$out" == *"SCRIPTED MODE"* ]] || fail "$where: man tzstandin printed '${out:0:200}'"
  [ "$(readlink -f "$root/$libdir/jni/libtzc.so")" = "$(readlink -f "$root/$libdir/libtzc.so.0")" ] ||
    fail "$where: $libdir/jni/libtzc.so does not lead to libtzc.so.0"
  out=$(plain "$root/bin/tzstandin" --version 2>&1)
  [ "$out" = "tzstandin $version" ] || fail "$where: tzstandin --version printed '$out'"
  out=$(plain "$root/bin/tzstandin" --help 2>/dev/null) && [[ "$out" == "usage: tzstandin"*"tzstandin(1)"* ]] ||
    fail "$where: tzstandin --help failed or printed '${out:0:100}' on stdout"
}

# The Java example, compiled against the installed jar and run with the installed library.
check_java() {
  local root=$1 where=$2 classes=$scratch/java_$3
  mkdir -p "$classes"
  if ! plain javac -Xlint:all -Werror -cp "$root/share/java/tzc.jar" -d "$classes" \
         "$root/share/doc/tzc/examples/java/Hello.java" >"$scratch/javac.log" 2>&1; then
    cat "$scratch/javac.log" >&2
    fail "$where: the Java example does not compile against the installed tzc.jar"
    return
  fi
  out=$(plain java -Djava.library.path="$root/$libdir/jni" -cp "$root/share/java/tzc.jar:$classes" \
        Hello 2>&1)
  [ "$out" = "Hello from tzc" ] || fail "$where: the Java example printed '$out'"
}

# The scripted-mode example of tzstandin(1), taken from the installed page and run as printed,
# with the installed tzstandin and tzcmd first on PATH.
check_standin_example() {
  local root=$1 where=$2 dir=$scratch/standin_$3
  mkdir -p "$dir"
  zcat "$root/share/man/man1/tzstandin.1.gz" |
    sed -n '/^\.SH SCRIPTED MODE/,/^\.SH/p' | sed -n '/^\.nf/,/^\.fi/p' | sed '/^\./d' |
    sed -e "s/\\\\(aq/'/g" -e 's/\\-/-/g' -e 's/\\e/\\/g' >"$dir/example.sh"
  (cd "$dir" && env -i PATH="$root/bin:/usr/bin:/bin" HOME="$scratch" TMPDIR="$scratch" \
     timeout 60 bash example.sh >stdout 2>stderr)
  [ "$(cat "$dir/stdout")" = 42 ] || fail "$where: the scripted example printed '$(cat "$dir/stdout")'"
  grep -q 7001 "$dir/stderr" && grep -q "out of stock" "$dir/stderr" ||
    fail "$where: the scripted example's second command did not fail with 7001: $(cat "$dir/stderr")"
  grep -qa "^Tz_User:" "$dir/requests/request-1.bin" 2>/dev/null ||
    fail "$where: the first recorded request does not log in"
  grep -qa "^Tz_Session_Id: 7" "$dir/requests/request-2.bin" 2>/dev/null ||
    fail "$where: the second recorded request does not go by session 7"
}

check_tree "$prefix" prefix
check_java "$prefix" prefix prefix
check_standin_example "$prefix" prefix prefix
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
[ "$out" = "tzcmd $version"$'\n'"libtzc $version" ] || fail "installed tzcmd --version printed '$out'"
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

# The Debian packages, made from the same build into the scratch folder.
cpack=$(dirname "$cmake")/cpack
debs=$scratch/debs
if ! plain "$cpack" --config "$build/CPackConfig.cmake" -B "$debs" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack does not make the packages"
fi
arch=$(dpkg --print-architecture)
declare -A deb_of
for p in "${packages[@]}"; do
  deb_of[$p]=$(find "$debs" -maxdepth 1 -name "${p}_${version}_*.deb" | head -n 1)
  [ -n "${deb_of[$p]}" ] || fail "package $p was not made"
done
extra=$(find "$debs" -maxdepth 1 -name '*.deb' | grep -v -e /libtzc0_ -e /libtzc-dev_ -e /tzc-tools_ \
        -e /libtzc-java_ -e /python3-tzc_)
[ -z "$extra" ] || fail "unexpected packages: $extra"
field() { dpkg-deb -f "${deb_of[$1]}" "$2"; }
# Architecture, section and dependencies of each package: the library's from its binaries, the
# others on the library of exactly this version.
declare -A arch_of=([libtzc0]=$arch [libtzc-dev]=$arch [tzc-tools]=$arch [libtzc-java]=$arch)
declare -A section_of=([libtzc0]=libs [libtzc-dev]=libdevel [tzc-tools]=net [libtzc-java]=java)
# The packages each one depends on (the library's read from its binaries); the others depend on
# the library of exactly this version, since they are built together.
declare -A depends_on=([libtzc0]="libc6 libssl3 libstdc++6" [libtzc-dev]="libtzc0"
  [tzc-tools]="libtzc0 libc6 libssl3 libedit2" [libtzc-java]="libtzc0")
for p in "${packages[@]}"; do
  [ -n "${deb_of[$p]}" ] || continue
  [ "$(field "$p" Package)" = "$p" ] || fail "$p: Package is '$(field "$p" Package)'"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: Version is '$(field "$p" Version)'"
  [ "$(field "$p" Architecture)" = "${arch_of[$p]}" ] || fail "$p: Architecture is '$(field "$p" Architecture)'"
  [ "$(field "$p" Section)" = "${section_of[$p]}" ] || fail "$p: Section is '$(field "$p" Section)'"
  depends=", $(field "$p" Depends),"
  for d in ${depends_on[$p]}; do
    [[ "$depends" == *", $d "* || "$depends" == *", $d,"* ]] || fail "$p: Depends '$depends' lacks $d"
  done
  if [ "$p" != libtzc0 ] && [[ "$depends" != *", libtzc0 (= $version),"* ]]; then
    fail "$p: Depends '$depends' lacks libtzc0 (= $version)"
  fi
done
# libtzc0 tells dpkg-shlibdeps which package holds libtzc.so.0.
if [ -n "${deb_of[libtzc0]}" ]; then
  shlibs=$(dpkg-deb --ctrl-tarfile "${deb_of[libtzc0]}" | tar -xOf - ./shlibs 2>/dev/null)
  [ "$shlibs" = "libtzc 0 libtzc0 (>= $version)" ] || fail "libtzc0: shlibs is '$shlibs'"
fi
# Which package holds what: every installed file is in exactly one package, and the split is the
# one of a C library.
root=$scratch/root
mkdir -p "$root"
declare -A owner
for p in "${packages[@]}"; do
  [ -n "${deb_of[$p]}" ] || continue
  dpkg-deb -x "${deb_of[$p]}" "$root" || fail "$p cannot be unpacked"
  while read -r f; do
    [ -n "${owner[$f]:-}" ] && fail "$f is in ${owner[$f]} and in $p"
    owner[$f]=$p
  done < <(dpkg-deb --fsys-tarfile "${deb_of[$p]}" | tar -t | grep -v '/$' | sed 's|^\./usr/||')
done
# python3-tzc: made, on the library of this version, and importable from its unpacked files
# with the unpacked library (no other path given).
py_deb=$(find "$debs" -maxdepth 1 -name "python3-tzc_${version}_*.deb" | head -n 1)
if [ -z "$py_deb" ]; then
  fail "package python3-tzc was not made"
else
  [[ ", $(dpkg-deb -f "$py_deb" Depends)," == *", libtzc0 (= $version),"* ]] ||
    fail "python3-tzc: Depends '$(dpkg-deb -f "$py_deb" Depends)' lacks libtzc0 (= $version)"
  dpkg-deb -x "$py_deb" "$root" || fail "python3-tzc cannot be unpacked"
  out=$(plain PYTHONDONTWRITEBYTECODE=1 PYTHONPATH="$root/usr/lib/python3/dist-packages" \
    python3 -c 'import tzc; print(tzc.version())' 2>&1)
  [ "$out" = "$version" ] || fail "python3-tzc does not import from its package: '$out'"
fi
expect_owner() {
  local p=$1 f
  shift
  for f in "$@"; do
    [ "${owner[$f]:-none}" = "$p" ] || fail "$f should be in $p, is in ${owner[$f]:-no package}"
  done
}
expect_owner libtzc0 "$libdir/libtzc.so.$version" "$libdir/libtzc.so.0" share/doc/tzc/commands.md \
  share/doc/libtzc0/copyright
expect_owner libtzc-dev include/tzc.h "$libdir/libtzc.so" "$libdir/pkgconfig/tzc.pc" \
  "$libdir/cmake/tzc/tzcConfig.cmake" share/man/man3/tzc.3.gz share/man/man3/TzCommand.3.gz \
  share/doc/libtzc-dev/copyright
expect_owner tzc-tools bin/tzcmd bin/tzd bin/tzlzh bin/tzpack bin/tzinstall bin/tzstandin \
  share/man/man1/tzcmd.1.gz share/man/man1/tzstandin.1.gz share/man/man8/tzinstall.8.gz \
  share/doc/tzc-tools/copyright
expect_owner libtzc-java share/java/tzc.jar "share/java/tzc-$version.jar" "$libdir/jni/libtzc.so" \
  share/doc/tzc/examples/java/Hello.java share/doc/libtzc-java/copyright
for f in "${!owner[@]}"; do
  case $f in
    share/doc/*/changelog.gz | share/doc/*/copyright) ;;
    *) [ -e "$prefix/$f" ] || [ -L "$prefix/$f" ] || fail "$f is packaged but not installed by cmake --install" ;;
  esac
done
# Used from the unpacked root: the tree as an install would leave it, tzc.pc naming /usr.
check_tree "$root/usr" packages
grep -qx "prefix=/usr" "$root/usr/$libdir/pkgconfig/tzc.pc" || fail "packaged tzc.pc does not name /usr"
out=$(plain "$root/usr/bin/tzcmd" 'TZ_CMD=|LOCAL:VARIABLE:SET| NAME=|a| VALUE=|1|' \
  'TZ_CMD=|LOCAL:VARIABLE:GET| NAME=|a|' 2>&1)
[ "$out" = $'\n1' ] || fail "packaged tzcmd printed '$out'"
[ "$(tzc_dir "$root/usr/bin/tzcmd")" = "$(realpath "$root/usr/$libdir")" ] ||
  fail "packaged tzcmd does not load its own libtzc.so.0"
check_java "$root/usr" packages packages
check_standin_example "$root/usr" packages packages

# lintian: no error in any package; its warnings are shown.
if ! command -v lintian >/dev/null; then
  fail "lintian is not installed (scripts/install-deps.sh installs it)"
else
  while IFS= read -r -d '' deb; do
    p=$(basename "$deb" .deb)
    plain lintian --tag-display-limit 0 "$deb" >"$scratch/lintian-$p.log" 2>&1
    errors=$(grep -c '^E: ' "$scratch/lintian-$p.log")
    [ "$errors" -eq 0 ] || fail "lintian finds $errors error(s) in $p: $(grep '^E: ' "$scratch/lintian-$p.log")"
    grep '^W: ' "$scratch/lintian-$p.log" | sed 's/^/lintian warning: /'
  done < <(find "$debs" -maxdepth 1 -name '*.deb' -print0)
fi

if [ $failures -ne 0 ]; then
  echo "$failures install check(s) failed; the scratch prefix is kept in $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
echo "installed into a scratch prefix and packaged; tzcmd, tzstandin's example, the Java example, the CMake"
echo "and the pkg-config consumers ran from the prefix, the packages are split, unpacked and lintian-clean"
