#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the wheel into a new virtual environment (with the system's
# site-packages, for numpy and pytest) and runs the suite from there, outside
# the source tree, so that a file missing from the wheel fails it.
#   run_tests.sh PYTHON WHEEL_DIR VENV_DIR TESTS_DIR
set -euo pipefail
python=$1 wheels=$2 venv=$3 tests=$4
wheel=$(ls "$wheels"/lumbyte-*.whl)
case "$wheel" in
  *-none-any.whl) echo "FAIL: $wheel is not tagged for a platform" >&2; exit 1 ;;
esac
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install --quiet --no-index --no-deps "$wheel"
cd "$venv"
"$venv/bin/python" -m pytest -q -p no:cacheprovider --import-mode=importlib \
  "$tests"
