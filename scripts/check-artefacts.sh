#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that each release artefact named holds what it should: the library,
# TBB where it is shipped (with its licence and notices), the header, the
# package files, the licence; that no ELF file needs a newer glibc or C++
# run time than Debian 11 has, or than the wheel's manylinux tag says; and
# that the source tarball holds exactly the commit's tracked files.
# Fails naming the first artefact and what it lacks.
#   scripts/check-artefacts.sh ARTEFACT ...
set -euo pipefail
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Debian 11: glibc 2.31, GCC 10 (GLIBCXX_3.4.28, CXXABI_1.3.12).
max_glibc=31 max_glibcxx=28 max_cxxabi=12

# has LISTING FILE...: every file is in the listing.
has() {
  local listing=$1 f
  shift
  for f in "$@"; do grep -qxF -- "$f" "$listing" || fail "$artefact lacks $f"; done
}
# newest MINOR PREFIX FILE...: the newest PREFIX<minor> version any file needs.
newest() {
  local prefix=$1
  shift
  readelf --version-info --wide "$@" |
    sed -n "s/.*Name: ${prefix//./\\.}\([0-9]*\).*/\1/p" | sort -n | tail -n 1
}
elf_check() {  # FOLDER LIMIT_GLIBC: every ELF file below FOLDER
  local files=() f
  while IFS= read -r -d '' f; do
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] && files+=("$f")
  done < <(find "$1" -type f -print0)
  [ ${#files[@]} -gt 0 ] || fail "$artefact holds no ELF file"
  local g c a
  g=$(newest GLIBC_2. "${files[@]}") c=$(newest GLIBCXX_3.4. "${files[@]}")
  a=$(newest CXXABI_1.3. "${files[@]}")
  [ "${g:-0}" -le "$2" ] || fail "$artefact needs GLIBC_2.$g, more than 2.$2"
  [ "${c:-0}" -le $max_glibcxx ] || fail "$artefact needs GLIBCXX_3.4.$c (newer than GCC 10)"
  [ "${a:-0}" -le $max_cxxabi ] || fail "$artefact needs CXXABI_1.3.$a (newer than GCC 10)"
  echo "  ELF files need at most GLIBC_2.${g:-0}, GLIBCXX_3.4.${c:-0}, CXXABI_1.3.${a:-0}"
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
        "$top/include/libktlumbyte_version.h" "$top/lib/pkgconfig/libktlumbyte.pc" \
        "$top/lib/cmake/libktlumbyte/libktlumbyteConfig.cmake" \
        "$top/bin/linux64/libktlumbyte.so" "${tbb_files[@]/#/$top/bin/linux64/}"
      runpath_is_origin "$work/x/$top/bin/linux64/libktlumbyte.so"
      elf_check "$work/x" $max_glibc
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
      # py3-none-manylinux_2_<N>_x86_64: N must cover every ELF file inside.
      tag=$(echo "$base" | sed -n 's/.*-py3-none-manylinux_2_\([0-9]*\)_x86_64\.whl$/\1/p')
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
      ;;
    *) fail "$artefact: not a known artefact" ;;
  esac
done
echo "artefacts: every one holds what it should"
