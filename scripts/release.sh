#!/usr/bin/env bash
# Makes every release artefact, with its checksums, into one folder:
#   libktlumbyte-<version>-source.tar.gz        the sources, no git needed
#   libktlumbyte-<version>-linux-x86_64.tar.gz  the install tree, relocatable
#   libktlumbyte_<version>_amd64.deb            for apt-get install ./file.deb
#   libktlumbyte-<version>-win64.zip            the DLL with what it needs
#   lumbyte-<version>-py3-none-linux_x86_64.whl the Python package
#   SHA256SUMS
# SOURCE_DATE_EPOCH fixes every date in them (default: the last commit's
# time in a git checkout, else now); two runs with the same value give the
# same bytes.
#   scripts/release.sh [OUT_DIR]     (default build-release/artefacts)
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-release/artefacts}")
root=$(realpath -m build-release)

scripts/install-deps.sh dpkg-dev g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH
echo "SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"
rm -rf "$out"
mkdir -p "$out"
# Fresh builds every time: a build left from another SOURCE_DATE_EPOCH would
# carry its dates. Only TBB for Windows is kept, built once.
rm -rf "$root/linux" "$root/deb" "$root/windows"

# Linux: the tarball, the wheel and the source tarball from one build ...
cmake --preset package-linux -B "$root/linux" >/dev/null
cmake --build "$root/linux" -j "$(nproc)"
(cd "$root/linux" && cpack -B "$out" && cpack --config CPackSourceConfig.cmake -B "$out")
cp "$root"/linux/python/wheel/lumbyte-*.whl "$out/"
# ... the .deb from a build laid out for /usr ...
cmake --preset package-deb -B "$root/deb" >/dev/null
cmake --build "$root/deb" -j "$(nproc)"
(cd "$root/deb" && cpack -B "$out")
# ... and the zip from the MinGW-w64 build, against TBB built from Debian's
# oneTBB source (once per folder).
tbb=$(.ci/tbb-build.sh "$root/windows-tbb" \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake")
cmake --preset package-windows -B "$root/windows" -DCMAKE_FIND_ROOT_PATH="$tbb" >/dev/null
cmake --build "$root/windows" -j "$(nproc)"
(cd "$root/windows" && cpack -B "$out")

rm -rf "$out/_CPack_Packages"
(cd "$out" && sha256sum -- *.tar.gz *.deb *.zip *.whl > SHA256SUMS && cat SHA256SUMS)
echo "release artefacts in $out"
