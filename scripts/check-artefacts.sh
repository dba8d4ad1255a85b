#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that each release artefact named holds what it should: the library,
# TBB where it is shipped (with its licence and notices), the header, the
# package files, the licence; that no ELF file needs a newer glibc or C++
# run time than Debian 11 has; that the wheel's manylinux tag is the oldest
# profile whose GLIBC, GLIBCXX, CXXABI and GCC limits hold for every ELF
# file in it (python/manylinux_tag.py); and that the source tarball holds
# exactly the commit's tracked files; that the Java jar carries the library,
# TBB and the JNI library, listed in load order, all found through $ORIGIN.
# Fails naming the first artefact and what it lacks.
#   scripts/check-artefacts.sh ARTEFACT ...
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian 11's glibc 2.31 and GCC 10's C++ run time (GLIBCXX_3.4.28,
# CXXABI_1.3.12, GCC_7.0.0) are the limits of the manylinux_2_31 profile.
debian11=manylinux_2_31_x86_64

# has LISTING FILE...: every file is in the listing.
has() {
  local listing=$1 f
  shift
  for f in "$@"; do grep -qxF -- "$f" "$listing" || fail "$artefact lacks $f"; done
}
# elf_check FOLDER PROFILE: no ELF file below FOLDER needs a GLIBC, GLIBCXX,
# CXXABI or GCC symbol version newer than the manylinux PROFILE allows.
elf_check() {
  local msg
  msg=$(/usr/bin/python3 python/manylinux_tag.py check "$2" "$1" 2>&1) ||
    fail "$artefact: $msg"
  echo "$msg"
}
runpath_is_origin() {
  # (grep reads all its input: under pipefail, -q could fail the writer)
  readelf -d "$1" | grep 'R\(UN\)\?PATH.*\[\$ORIGIN\]' >/dev/null ||
    fail "$artefact: $(basename "$1") does not find TBB beside it (\$ORIGIN)"
}
tbb_files=(libtbb.so.12 TBB-LICENSE.txt TBB-third-party-programs.txt)

for artefact in "$@"; do
  base=$(basename "$artefact")
  [ -s "$artefact" ] || fail "$artefact is missing or empty"
  rm -rf "$work/x" && mkdir "$work/x"
  echo "checking $base"
  case $base in
    *-source.tar.gz)
      top=${base%.tar.gz}
      tar -tzf "$artefact" | grep -v '/$' | sed "s|^$top/||" | sort > "$work/got"
      git ls-tree -r --name-only HEAD | sort > "$work/want"
      diff "$work/want" "$work/got" >&2 ||
        fail "$artefact does not hold exactly the tracked files of HEAD"
      ;;
    *-linux-*.tar.gz)
      top=${base%.tar.gz}
      tar -xzf "$artefact" -C "$work/x"
      (cd "$work/x" && find . -type f | sed 's|^\./||' | sort) > "$work/got"
      has "$work/got" "$top/LICENSE" "$top/include/libktlumbyte.h" \
        "$top/lib/pkgconfig/libktlumbyte.pc" \
        "$top/lib/cmake/libktlumbyte/libktlumbyteConfig.cmake" \
        "$top/bin/linux64/libktlumbyte.so" "${tbb_files[@]/#/$top/bin/linux64/}"
      runpath_is_origin "$work/x/$top/bin/linux64/libktlumbyte.so"
      elf_check "$work/x" $debian11
      ;;
    *.deb)
      dpkg-deb -c "$artefact" | awk '{ print $NF }' | sed 's|^\./|/|' > "$work/got"
      lib=/usr/lib/x86_64-linux-gnu
      has "$work/got" /usr/include/libktlumbyte.h "$lib/pkgconfig/libktlumbyte.pc" \
        "$lib/cmake/libktlumbyte/libktlumbyteConfig.cmake" \
        "$lib/libktlumbyte/bin/linux64/libktlumbyte.so" /usr/share/doc/libktlumbyte/copyright
      ! grep -q libtbb "$work/got" || fail "$artefact ships TBB; it should use Debian's"
      dpkg-deb -f "$artefact" Depends | grep libtbb12 >/dev/null || fail "$artefact does not depend on libtbb12"
      dpkg-deb -x "$artefact" "$work/x"
      grep -q '^License: Apache-2.0' "$work/x/usr/share/doc/libktlumbyte/copyright" ||
        fail "$artefact: the copyright file names no Apache-2.0 licence"
      ;;
    *.zip)
      top=${base%.zip}
      unzip -Z1 "$artefact" | grep -v '/$' > "$work/got"
      has "$work/got" "$top/LICENSE" "$top/include/libktlumbyte.h" "$top/lib/libktlumbyte.dll.a" \
        "$top/lib/cmake/libktlumbyte/libktlumbyteConfig.cmake"
      for f in libktlumbyte.dll libtbb12.dll TBB-LICENSE.txt TBB-third-party-programs.txt \
               libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
               MinGW-gcc-runtime-copyright.txt MinGW-gcc-runtime-GPL-3.txt \
               MinGW-winpthreads-copyright.txt; do
        has "$work/got" "$top/bin/win64/$f"
      done
      unzip -p "$artefact" "$top/bin/win64/MinGW-gcc-runtime-copyright.txt" > "$work/copyright"
      grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$work/copyright" ||
        fail "$artefact: no GCC run-time library exception"
      ;;
    *.whl)
      # py3-none-manylinux_2_<N>_x86_64: the oldest profile that holds for
      # every ELF file inside, and no newer than Debian 11.
      tag=$(echo "$base" | sed -n 's/.*-py3-none-\(manylinux_2_\([0-9]*\)_x86_64\)\.whl$/\1/p')
      [ -n "$tag" ] || fail "$artefact is not tagged py3-none-manylinux_2_<N>_x86_64"
      (cd "$work/x" && unzip -q "$artefact" && find . -type f | sed 's|^\./||' | sort) > "$work/got"
      meta=$(grep '\.dist-info/METADATA$' "$work/got")
      has "$work/got" lumbyte/__init__.py lumbyte/_version.py lumbyte/libktlumbyte.so \
        "${tbb_files[@]/#/lumbyte/}"
      grep -q '\.dist-info/\(licenses/\)\?LICENSE$' "$work/got" || fail "$artefact lacks its LICENSE"
      grep -qx 'License: Apache-2.0' "$work/x/$meta" || fail "$artefact: METADATA names no licence"
      grep -qx 'Requires-Python: >=3.9' "$work/x/$meta" || fail "$artefact: Requires-Python is not >=3.9"
      runpath_is_origin "$work/x/lumbyte/libktlumbyte.so"
      elf_check "$work/x" "$tag"
      elf_check "$work/x" $debian11 >/dev/null
      oldest=$(/usr/bin/python3 python/manylinux_tag.py tag x86_64 "$work/x")
      [ "$oldest" = "$tag" ] || fail "$artefact is tagged $tag, but the oldest profile that holds is $oldest"
      ;;
    lumbyte_imagej-*.jar)
      unzip -Z1 "$artefact" > "$work/got"
      has "$work/got" plugins.config lumbyte/imagej/Convert8Bit.class
      ;;
    *.jar)
      native=lumbyte/native/linux-x86_64
      (cd "$work/x" && unzip -q "$artefact" && find . -type f | sed 's|^\./||' | sort) > "$work/got"
      has "$work/got" META-INF/LICENSE lumbyte/Lumbyte.class "$native/libraries" \
        "$native/libktlumbyte.so" "$native/libktlumbyte_jni.so" "${tbb_files[@]/#/$native/}"
      [ "$(cat "$work/x/$native/libraries")" = "$(printf 'libtbb.so.12\nlibktlumbyte.so\nlibktlumbyte_jni.so')" ] ||
        fail "$artefact: $native/libraries does not name TBB, libktlumbyte, the JNI library in order"
      runpath_is_origin "$work/x/$native/libktlumbyte.so"
      runpath_is_origin "$work/x/$native/libktlumbyte_jni.so"
      elf_check "$work/x" $debian11
      ;;
    *) fail "$artefact: not a known artefact" ;;
  esac
done
echo "artefacts: every one holds what it should"
