#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# ThreadSanitizer over the tests named below. TSan cannot see the
# synchronisation inside an uninstrumented TBB, so TBB is built here from
# Debian's own source package with TBB_SANITIZE=thread (once, in the shared cache)
# and everything is linked against that build. No suppressions are used.
# Its build is the preset's.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
build=$(preset_dir tsan)
# The tests that run under TSan: the ones whose calls overlap on TBB's
# threads (the exports from many host threads at once, and the C API).
tests=(lumbyte_exports_test lumbyte_c_api_test lumbyte_region_test)

scripts/install-deps.sh clang libclang-rt-14-dev llvm dpkg-dev patch

tbb_prefix=$(scripts/tbb-build.sh tsan)

cmake --preset tsan -DTBB_DIR="$tbb_prefix/lib/cmake/TBB" >/dev/null
cmake --build --preset tsan -j "$(nproc)" --target lumbyte "${tests[@]}"

# Both the library and the test program must run on the instrumented TBB.
for f in "$build/libktlumbyte.so" "$build/tests/lumbyte_exports_test"; do
  ldd "$f" | grep -q "$tbb_prefix/lib/libtbb.so" || fail "$f does not load the thread-sanitised TBB"
done

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 exitcode=66"
ctest --preset tsan -R "^($(IFS='|'; echo "${tests[*]}"))"
echo "thread sanitizer: ok"
