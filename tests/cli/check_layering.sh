#!/usr/bin/env bash
# The client's folders depend one way: base <- core <- objects/table <- transport, with the
# command exchange above objects and transport (and the Java binding above core). Fails when a
# folder includes a header of a folder it must not know, or when a program includes anything of
# the library but the public header (the installer shares the base layer, and only that).
set -u
src=${1:?source directory}
status=0

allowed() {
  case $1 in
    base) echo "base" ;;
    core) echo "base core" ;;
    table) echo "base table" ;;
    objects) echo "base core table objects" ;;
    transport) echo "base core transport" ;;
    exchange) echo "base core table objects transport exchange" ;;
    java) echo "base core java" ;;
  esac
}

for dir in "$src"/client/*/; do
  folder=$(basename "$dir")
  ok=" $(allowed "$folder") "
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"$line")
    if [[ $ok != *" $target "* ]]; then
      echo "client/$folder may not include $target/: $file"
      status=1
    fi
  done < <(grep -rHn -E '#include "[a-z_]+/' "$dir")
done

for program in console installer activex; do
  [ -d "$src/$program" ] || continue
  internal='base|core|objects|table|transport|exchange|java'
  [ $program = installer ] && internal='core|objects|table|transport|exchange|java'
  if hits=$(grep -rHn -E "#include \"($internal)/" "$src/$program"); then
    echo "$program may not include the library's internals:"
    echo "$hits"
    status=1
  fi
done

# The installer and what is built on it link the base layer, never the whole library.
for list in "$src"/installer/CMakeLists.txt "$src"/tools/tzpack/CMakeLists.txt; do
  [ -f "$list" ] || continue
  if hits=$(grep -Hn -E 'target_link_libraries\(.*\b(tzc|tzc_static|tzc_[a-z]+_objs|tzc_(core|table|objects|transport|exchange|jni))\b' "$list"); then
    echo "the installer may link only tzc_base:"
    echo "$hits"
    status=1
  fi
done
exit $status
