#!/usr/bin/env bash
# Proves that the AVX-512 kernels ran through every kernel sweep on this CPU,
# natively or against the software AVX-512 (which needs AVX2): fails if the
# emulated set was not built, or skipped, rather than letting it vanish.
# It uses the release preset's build (build/, as scripts/test.sh leaves
# it); in a fresh clone it configures it and builds the kernel test first.
set -euo pipefail
cd "$(dirname "$0")/.."
test=build/tests/lumbyte_kernels_test
if [ ! -f build/CMakeCache.txt ]; then
  scripts/install-deps.sh
  cmake --preset release >/dev/null
fi
cmake --build --preset release -j "$(nproc)" --target lumbyte_kernels_test

log=$("$test" --gtest_filter='Built/*avx512*:KernelChoice.*' 2>&1) ||
  { echo "$log" | tail -40; echo "FAIL: the AVX-512 kernel tests failed" >&2; exit 1; }
echo "$log" | grep '^kernel sets:'
emulated_ok=$(echo "$log" | grep -c '^\[       OK \] Built/KernelTest\.[A-Za-z0-9]*/avx512_emulated ' || true)
emulated_skipped=$(echo "$log" | grep -c '^\[  SKIPPED \] Built/KernelTest\.[A-Za-z0-9]*/avx512_emulated ' || true)
if [ "$emulated_ok" -eq 0 ] || [ "$emulated_skipped" -ne 0 ]; then
  echo "FAIL: the emulated AVX-512 set did not run (passed $emulated_ok, skipped $emulated_skipped)" >&2
  exit 1
fi
native=$(echo "$log" | grep -c '^\[       OK \] Built/KernelTest\.[A-Za-z0-9]*/avx512 ' || true)
echo "avx512: $emulated_ok sweeps passed emulated, $native natively"
