#!/usr/bin/env bash
# The client's layers link one way, as their folders include one way (check_layering.sh): no
# layer's objects refer to a symbol that a layer it may not use defines (one above it, or beside
# it), and none refers to the top of the library (client/commands.cc). Run over the built layer
# archives and the top's object; fails with each such symbol, demangled.
#
#   check_link_layering.sh base=libtzc_base.a core=libtzc_core.a ... top=commands.cc.o
set -u
declare -A file
for arg in "$@"; do
  file[${arg%%=*}]=${arg#*=}
done

allowed() {
  case $1 in
    base) echo "base" ;;
    core) echo "base core" ;;
    table) echo "base table" ;;
    objects) echo "base core table objects" ;;
    transport) echo "base core transport" ;;
    exchange) echo "base core table objects transport exchange" ;;
    java) echo "base core java" ;;
    top) echo "base core table objects transport exchange java top" ;;
  esac
}

layers="base core table objects transport exchange java top"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for layer in $layers; do
  if [ -z "${file[$layer]:-}" ] || [ ! -f "${file[$layer]}" ]; then
    echo "no built objects for the layer $layer: ${file[$layer]:-not given}"
    exit 1
  fi
  # Global definitions, weak ones included; undefined references.
  nm -g --defined-only "${file[$layer]}" 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u \
    >"$scratch/$layer.defined"
  nm -u "${file[$layer]}" 2>/dev/null | awk 'NF == 2 {print $2}' | sort -u >"$scratch/$layer.used"
done

for layer in $layers; do
  ok=" $(allowed "$layer") "
  for other in $layers; do
    [[ $ok == *" $other "* ]] && continue
    hits=$(comm -12 "$scratch/$layer.used" "$scratch/$other.defined")
    if [ -n "$hits" ]; then
      echo "the $layer layer uses symbols of the $other layer, which it may not:"
      c++filt <<<"$hits" | sed 's/^/  /'
      status=1
    fi
  done
done
[ $status = 0 ] && echo "layers link one way"
exit $status
