#!/usr/bin/env bash
# The dynamic symbol table holds the library's six names and nothing else.
#   symbols_test.sh LIBRARY
set -euo pipefail
want="libktlumbyte_build_date
libktlumbyte_relative_path
libktlumbyte_version
lumbyte_real32
lumbyte_real64
lumbyte_uint16"
got=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: exported names differ" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
# Three functions, three data objects.
[ "$(nm -D --defined-only "$1" | awk '$2=="T"' | wc -l)" = 3 ]
[ "$(nm -D --defined-only "$1" | awk '$2=="D" || $2=="R"' | wc -l)" = 3 ]
echo "exports: ok"
