#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the two consumers of an installed package: OUT/cmake/consumer with
# find_package, OUT/pc-consumer with pkg-config. PREFIX is the installation
# prefix, or "system" for a package installed where the tools look already.
# CC compiles the pkg-config one; further arguments go to CMake (a toolchain).
#   tests/consumer/build.sh PREFIX OUT [cmake-argument ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$1 out=$2
shift 2
mkdir -p "$out"
if [ "$prefix" != system ]; then
  set -- -DCMAKE_PREFIX_PATH="$prefix" "$@"
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
fi
cmake -S "$here" -B "$out/cmake" "$@" >/dev/null
cmake --build "$out/cmake" >/dev/null
"${CC:-cc}" -o "$out/pc-consumer" "$here/consumer.c" $(pkg-config --cflags --libs libktlumbyte)
