#!/usr/bin/env bash
# Builds oneTBB from Debian's own source package into ROOT/tbb-install, once
# per ROOT, with the extra CMake arguments given (a toolchain file, a
# sanitizer), and prints the install prefix. CC and CXX are honoured. The
# build's output goes to ROOT/tbb-build.log, whose tail is shown on failure.
#   .ci/tbb-build.sh ROOT [cmake-argument ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1
shift
prefix=$root/tbb-install
log=$root/tbb-build.log
if [ ! -f "$prefix/lib/cmake/TBB/TBBConfig.cmake" ]; then
  source_dir=$(.ci/tbb-source.sh "$root/tbb-src")
  if ! { cmake -S "$source_dir" -B "$root/tbb-build" -DCMAKE_BUILD_TYPE=Release \
           -DTBB_TEST=OFF -DTBB_STRICT=OFF -DCMAKE_INSTALL_PREFIX="$prefix" "$@" &&
         cmake --build "$root/tbb-build" -j "$(nproc)" &&
         cmake --install "$root/tbb-build"; } > "$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "FAIL: building TBB failed; the whole log is $log" >&2
    exit 1
  fi
fi
echo "$prefix"
