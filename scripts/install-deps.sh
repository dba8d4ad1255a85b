#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that the build needs, when run as root; as
# another user, names the missing ones and how to install them.
#   scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(cmake g++ make binutils pkg-config libtbb-dev libgtest-dev libsimde-dev
          python3-numpy python3-pytest python3-venv python3-pip python3-setuptools
          python3-wheel python3-tifffile python3-pil python3-dask python3-distributed
          python3-zarr python3-pydicom python3-astropy python3-matplotlib
          libbenchmark-dev libmpfr-dev openjdk-17-jdk-headless junit5 libij-java "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
