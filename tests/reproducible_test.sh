#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Two builds of the same sources in different folders, with the same
# SOURCE_DATE_EPOCH, give byte-identical libraries carrying that date.
#   reproducible_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=1550793600  # 2019-02-22 00:00:00 UTC
for b in one two; do
  cmake -S "$source" -B "$work/$b" -DCMAKE_BUILD_TYPE=Release \
    -DLUMBYTE_BUILD_TESTS=OFF -DLUMBYTE_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$work/$b" --target lumbyte >/dev/null
done
lib=libktlumbyte.so
cmp "$work/one/$lib" "$work/two/$lib"
grep -aq "Feb 22 2019" "$work/one/$lib" || {
  echo "FAIL: the library does not carry the SOURCE_DATE_EPOCH date" >&2
  exit 1
}
echo "reproducible: ok ($(sha256sum < "$work/one/$lib" | cut -c1-16))"
