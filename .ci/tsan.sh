#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ThreadSanitizer over the library's threaded tests. TSan cannot see the
# synchronisation inside an uninstrumented TBB, so TBB is built here from
# Debian's own source package with TBB_SANITIZE=thread (once, in the shared cache)
# and everything is linked against that build. No suppressions are used.
# Its build is the preset's, build-tsan/lib.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD/build-tsan
mkdir -p "$root"

scripts/install-deps.sh clang libclang-rt-14-dev llvm dpkg-dev patch

tbb_prefix=$(scripts/tbb-build.sh tsan)

cmake --preset tsan -DTBB_DIR="$tbb_prefix/lib/cmake/TBB" >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target lumbyte_exports_test \
  lumbyte_c_api_test lumbyte

# Both the library and the test program must run on the instrumented TBB.
for f in "$root/lib/libktlumbyte.so" "$root/lib/tests/lumbyte_exports_test"; do
  ldd "$f" | grep -q "$tbb_prefix/lib/libtbb.so" || {
    echo "FAIL: $f does not load the thread-sanitised TBB" >&2
    exit 1
  }
done

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66"
ctest --preset tsan
echo "thread sanitizer: ok"
