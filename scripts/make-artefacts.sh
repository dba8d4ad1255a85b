#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes every release artefact of the checked-out commit, checks what each
# one holds (scripts/check-artefacts.sh), and writes them with their
# checksums into one folder:
#   libktlumbyte-<version>-source.tar.gz        the commit's tracked files (git archive)
#   libktlumbyte-<version>-linux-x86_64.tar.gz  the install tree with TBB, relocatable
#   libktlumbyte_<version>_amd64.deb            for apt-get install ./file.deb
#   libktlumbyte-<version>-win64.zip            the DLL with what it needs
#   lumbyte-<version>-py3-none-manylinux_2_<N>_x86_64.whl  the Python package with TBB
#   libktlumbyte-java-<version>.jar              the Java binding with the tarball's library and TBB
#   lumbyte_imagej-<version>.jar                 the ImageJ 1.x command (plugins folder)
#   SHA256SUMS
# Everything is built from the commit (`git archive`), never from files that
# only lie in the checkout; a tree with uncommitted changes to tracked files
# is refused. The Linux tarball and the wheel are built in a Debian 11 root
# (glibc 2.31, GCC 10), against TBB built there from Debian's oneTBB source
# with the patches in packaging/tbb/; the .deb against Debian's own TBB; the
# zip with MinGW-w64 against TBB built from the same source; the jars on
# this machine (its JDK), the binding's jar carrying the Linux tarball's
# library and TBB beside a JNI library built here.
#
# Needs root: it installs build tools with apt-get, makes the Debian 11 root
# with debootstrap (cached in $LUMBYTE_CACHE/roots) and builds in it
# with chroot. TBB's source comes from the archives this machine's apt uses,
# through a source list of its own (scripts/tbb-source.sh); the machine's apt
# configuration is not changed.
# SOURCE_DATE_EPOCH fixes every date (default: the commit's time); two runs
# of one commit give the same bytes.
#   scripts/make-artefacts.sh [OUT_DIR]  (default build-release/artefacts)
#   scripts/make-artefacts.sh --roots    only make (or find) the Debian 11 root
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
build_root() { scripts/debian-root.sh bullseye-build bullseye g++ cmake make; }
if [ "${1:-}" = --roots ]; then build_root; exit 0; fi
out=$(realpath -m "${1:-$release_dir/artefacts}")
[ "$(id -u)" -eq 0 ] || fail "make-artefacts.sh needs root (apt-get, debootstrap, chroot)"
git rev-parse --verify -q HEAD >/dev/null ||
  fail "make-artefacts.sh needs a git checkout: the artefacts are made from a commit"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  fail "tracked files have uncommitted changes; commit or stash them first"
version=$(project_version)
commit=$(git rev-parse HEAD)

scripts/install-deps.sh dpkg-dev patch g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  debootstrap openjdk-17-jdk-headless libij-java
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
echo "release of $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"

# Every build runs in a fresh folder of plain characters, whatever the
# checkout's path holds ([, ], spaces: CPack and CMake globs misread them).
work=$(mktemp -d /tmp/libktlumbyte-release.XXXXXX)
trap 'rm -rf "$work"' EXIT
art=$work/artefacts
mkdir "$art"
name=libktlumbyte-$version-source
git archive --format=tar --prefix="$name/" "$commit" | gzip -9n > "$art/$name.tar.gz"
tar -xzf "$art/$name.tar.gz" -C "$work"
tree=$work/$name

# Linux, in the Debian 11 root: TBB, the library beside it, the wheel's
# contents. The root's cmake stages the wheel; the host's pip (which reads
# pyproject.toml) packs it.
root=$(build_root)
tbb_source=$(scripts/tbb-source.sh "$LUMBYTE_CACHE/tbb/source")
rm -rf "$root/work"
mkdir -p "$root/work"
cp -a "$tree" "$root/work/src"
cp -a "$tbb_source" "$root/work/tbb-source"
cat > "$root/work/stage-only" <<'EOF'
#!/bin/sh
# Stands in for Python in the Debian 11 root: the wheel is packed on the host.
while [ $# -gt 1 ]; do [ "$1" = --wheel-dir ] && mkdir -p "$2"; shift; done
EOF
chmod +x "$root/work/stage-only"
linux=libktlumbyte-$version-linux-x86_64
scripts/in-root.sh "$root" env SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" \
    LUMBYTE_TBB_SOURCE=/work/tbb-source sh -euc "
  tbb=\$(/work/src/scripts/tbb-build.sh linux)
  cmake -S /work/src -B /work/build -DCMAKE_BUILD_TYPE=Release -DLUMBYTE_BUILD_TESTS=OFF \
    -DLUMBYTE_BUILD_EXAMPLES=OFF -DLUMBYTE_BUILD_PYTHON=ON -DLUMBYTE_PYTHON=/work/stage-only \
    -DLUMBYTE_BUNDLE_TBB=ON -DTBB_DIR=\$tbb/lib/cmake/TBB >/dev/null
  cmake --build /work/build -j \$(nproc)
  cmake --install /work/build --prefix /work/$linux --strip >/dev/null"
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -C "$root/work" -c "$linux" | gzip -9n > "$art/$linux.tar.gz"
/usr/bin/python3 -m pip wheel --quiet --no-build-isolation --no-deps --no-index \
  --wheel-dir "$art" "$root/work/build/python/stage"

# The jars: the Java classes and the JNI library built here (with no
# symbol newer than Debian 11's, which check-artefacts.sh holds it to),
# the library and TBB taken from the tarball's tree.
(cd "$tree" && cmake -S . -B "$work/java" -DCMAKE_BUILD_TYPE=Release -DLUMBYTE_BUILD_TESTS=OFF \
     -DLUMBYTE_BUILD_EXAMPLES=OFF -DLUMBYTE_BUILD_JAVA=ON \
     -DLUMBYTE_JAVA_NATIVE_FROM="$root/work/$linux/bin/linux64" >/dev/null &&
   cmake --build "$work/java" -j "$(nproc)" --target lumbyte_java_jar lumbyte_imagej_jar)
cp "$work/java/libktlumbyte-java-$version.jar" "$work/java/lumbyte_imagej-$version.jar" "$art/"

# The .deb, against Debian's TBB.
(cd "$tree" && cmake --preset package-deb -B "$work/deb" >/dev/null &&
   cmake --build "$work/deb" -j "$(nproc)" && cd "$work/deb" && cpack -B "$work/cpack")
# The zip, against TBB for Windows built from the same source (shared with
# .ci/windows.sh through the cache).
tbb_windows=$("$tree/scripts/tbb-build.sh" windows)
(cd "$tree" && cmake --preset package-windows -B "$work/windows" \
     -DCMAKE_FIND_ROOT_PATH="$tbb_windows" >/dev/null &&
   cmake --build "$work/windows" -j "$(nproc)" && cd "$work/windows" && cpack -B "$work/cpack")
cp "$work"/cpack/*.deb "$work"/cpack/*.zip "$art/"

scripts/check-artefacts.sh "$art"/*
(cd "$art" && sha256sum -- *.tar.gz *.deb *.zip *.whl *.jar > SHA256SUMS && cat SHA256SUMS)
rm -rf "$out"
mkdir -p "$out"
cp "$art"/* "$out/"
echo "release artefacts in $out"
