#!/usr/bin/env bash
# Builds the library and every test, and runs the whole suite under CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j 2
