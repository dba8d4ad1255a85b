#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library's export table holds the names of expected_exports.txt and
# nothing else: the dynamic symbols of an ELF library, or the name table of
# a DLL. Its functions are lumbyte_*, its data libktlumbyte_*.
#   export_table_test.sh LIBRARY [OBJDUMP]   (OBJDUMP reads a DLL's table)
set -euo pipefail
lib=$1
want=$(cat "$(dirname "$0")/expected_exports.txt")  # sorted
case $lib in
  *.dll)
    # The name table follows "[Ordinal/Name Pointer] Table" in objdump -p.
    table=$("${2:-objdump}" -p "$lib")
    got=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
               on && NF == 0 {on = 0}
               on {print $NF}' <<< "$table" | LC_ALL=C sort) ;;
  *)
    table=$(nm -D --defined-only "$lib")
    got=$(awk '{print $3}' <<< "$table" | LC_ALL=C sort)
    functions=$(grep -c '^lumbyte_' <<< "$want")
    data=$(grep -c '^libktlumbyte_' <<< "$want")
    [ "$(awk '$2=="T"' <<< "$table" | wc -l)" = "$functions" ] &&
      [ "$(awk '$2=="D" || $2=="R"' <<< "$table" | wc -l)" = "$data" ] ||
      { echo "FAIL: not $functions functions and $data data objects" >&2; exit 1; } ;;
esac
if [ "$got" != "$want" ]; then
  echo "FAIL: exported names differ" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
echo "exports: ok"
