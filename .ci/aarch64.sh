#!/usr/bin/env bash
# 64-bit Arm Linux: cross-built with Debian's multiarch packages, its tests
# run under qemu-user. A second thread hangs there, so the GoogleTest
# programs run in a one-thread arena with a sampled binary32 cover (see
# tests/cases.h); the threaded tests are left to native runs. Then the
# install tree, and consumers linked against it with find_package and
# pkg-config.
#   .ci/aarch64.sh [BUILD_ROOT]     (default build-arm64)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(realpath -m "${1:-build-arm64}")
toolchain=$PWD/cmake/aarch64-linux-gnu.cmake

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  [ "$(id -u)" -eq 0 ] || { echo "needs root to add the arm64 architecture" >&2; exit 1; }
  echo "adding the arm64 architecture to dpkg" >&2
  dpkg --add-architecture arm64
  apt-get update -qq
fi
scripts/install-deps.sh g++-aarch64-linux-gnu libtbb-dev:arm64 qemu-user googletest

cmake --preset aarch64 -B "$root/lib" >/dev/null
cmake --build "$root/lib" -j "$(nproc)"
# Each test is bounded: a hang under qemu must fail, not stall CI.
ctest --test-dir "$root/lib" --output-on-failure --timeout 900 -j "$(nproc)"

# The install tree: the library where its relative-path string says.
prefix=$root/install
rm -rf "$prefix"
cmake --install "$root/lib" --prefix "$prefix" >/dev/null
relative=bin/linux64/libktlumbyte.so
readelf -h "$prefix/$relative" | grep -q AArch64 ||
  { echo "FAIL: $prefix/$relative is not an AArch64 library" >&2; exit 1; }
grep -aq "$relative" "$prefix/$relative" ||
  { echo "FAIL: the library does not report $relative" >&2; exit 1; }

# Consumers built against the installed package, with find_package and with
# pkg-config, link. They are not run: their one plain call starts a TBB
# worker, which hangs under qemu-user (the tests above load the same file).
cmake -S tests/consumer -B "$root/consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$root/consumer" >/dev/null
readelf -d "$root/consumer/consumer" | grep -q 'libktlumbyte.so' ||
  { echo "FAIL: the find_package consumer does not link the library" >&2; exit 1; }
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
aarch64-linux-gnu-gcc -o "$root/pc-consumer" tests/consumer/consumer.c \
  $(pkg-config --cflags --libs libktlumbyte)
echo "aarch64: ok (consumers linked, not run: see above)"
