#!/usr/bin/env bash
# Builds oneTBB from Debian's own source package into ROOT/tbb-install, once
# per ROOT, with the extra CMake arguments given (a toolchain file, a
# sanitizer), and prints the install prefix. CC and CXX are honoured.
#   .ci/tbb-build.sh ROOT [cmake-argument ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1
shift
prefix=$root/tbb-install
if [ ! -f "$prefix/lib/cmake/TBB/TBBConfig.cmake" ]; then
  source_dir=$(.ci/tbb-source.sh "$root/tbb-src")
  cmake -S "$source_dir" -B "$root/tbb-build" -DCMAKE_BUILD_TYPE=Release \
    -DTBB_TEST=OFF -DTBB_STRICT=OFF -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$root/tbb-build" -j "$(nproc)" >/dev/null 2>&1
  cmake --install "$root/tbb-build" >/dev/null
fi
echo "$prefix"
