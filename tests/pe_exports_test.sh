#!/usr/bin/env bash
# The DLL's export table lists exactly the six undecorated names.
#   pe_exports_test.sh OBJDUMP DLL
set -euo pipefail
want=$(cat "$(dirname "$0")/expected_exports.txt")  # sorted
# The name table follows "[Ordinal/Name Pointer] Table" in objdump -p.
got=$("$1" -p "$2" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                          on && NF == 0 {on = 0}
                          on {print $NF}' | LC_ALL=C sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: exported names differ" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
echo "exports: ok"
