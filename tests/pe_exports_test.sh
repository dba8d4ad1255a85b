#!/usr/bin/env bash
# The DLL's export table lists exactly the six undecorated names.
#   pe_exports_test.sh OBJDUMP DLL
set -euo pipefail
want="libktlumbyte_build_date
libktlumbyte_relative_path
libktlumbyte_version
lumbyte_real32
lumbyte_real64
lumbyte_uint16"
# The name table follows "[Ordinal/Name Pointer] Table" in objdump -p.
got=$("$1" -p "$2" | awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                          on && NF == 0 {on = 0}
                          on {print $NF}' | sort)
if [ "$got" != "$want" ]; then
  echo "FAIL: exported names differ" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
echo "exports: ok"
