#!/usr/bin/env bash
# Builds the library and every test, and runs the whole suite under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLUMBYTE_BUILD_TESTS=ON \
  -DLUMBYTE_BUILD_BENCHMARKS=ON -DLUMBYTE_BUILD_PYTHON=ON
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j 2
