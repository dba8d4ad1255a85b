#!/usr/bin/env bash
# The dynamic symbol table holds the library's six names and nothing else.
#   symbols_test.sh LIBRARY
set -euo pipefail
want=$(cat "$(dirname "$0")/expected_exports.txt")  # sorted
got=$(nm -D --defined-only "$1" | awk '{print $3}' | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: exported names differ" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
# Three functions, three data objects.
[ "$(nm -D --defined-only "$1" | awk '$2=="T"' | wc -l)" = 3 ]
[ "$(nm -D --defined-only "$1" | awk '$2=="D" || $2=="R"' | wc -l)" = 3 ]
echo "exports: ok"
