#!/usr/bin/env bash
# The release artefacts, made by scripts/release.sh and tried as users
# would: twice, for identical bytes; lintian on the .deb; the .deb installed
# with apt-get, consumers built against it with pkg-config and find_package,
# then removed; the Linux tarball unpacked anywhere and its library loaded by
# path; the Windows zip unpacked into an empty folder and a Windows host run
# beside its contents under Wine; the source tarball built and tested outside
# any git checkout.
#   .ci/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh lintian wine wine64 unzip
src=$PWD
out=$src/build-release/artefacts
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(sed -n 's/^project(libktlumbyte VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
fail() { echo "FAIL: $*" >&2; exit 1; }

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
scripts/release.sh "$out"
# Twice, from fresh builds: the same bytes.
cp "$out/SHA256SUMS" "$work/first"
scripts/release.sh "$out" >/dev/null
diff "$work/first" "$out/SHA256SUMS" || fail "a second build gave other bytes"
(cd "$out" && sha256sum -c --quiet SHA256SUMS)
echo "release: reproducible"

# The .deb: lintian, install, consumers, removal.
deb=$out/libktlumbyte_${version}_amd64.deb
lintian --fail-on error --suppress-tags binary-has-unneeded-section,hardening-no-bindnow \
  "$deb" || fail "lintian reports errors on $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
root=/usr/lib/x86_64-linux-gnu/libktlumbyte
cc -o "$work/pc-consumer" tests/consumer/consumer.c $(pkg-config --cflags --libs libktlumbyte)
got=$("$work/pc-consumer") || fail "the pkg-config consumer failed"
[ -f "$root/$got" ] || fail "the library reports $got, but $root/$got is not a file"
cmake -S tests/consumer -B "$work/consumer" >/dev/null
cmake --build "$work/consumer" >/dev/null
[ "$("$work/consumer/consumer")" = "$got" ] || fail "the find_package consumer failed"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq libktlumbyte >/dev/null
! dpkg-query -W -f='${Status}' libktlumbyte 2>/dev/null | grep -q "ok installed" ||
  fail "libktlumbyte is still installed"
[ ! -e "$root" ] && [ ! -e /usr/include/libktlumbyte.h ] || fail "files left after removal"
echo "release: .deb installs, is used with pkg-config and find_package, and removes cleanly"

# The Linux tarball, anywhere.
mkdir "$work/anywhere"
tar -xzf "$out/libktlumbyte-$version-linux-x86_64.tar.gz" -C "$work/anywhere"
top=$work/anywhere/libktlumbyte-$version-linux-x86_64
cc -o "$work/host" tests/release_host.c -ldl
got=$("$work/host" "$top/bin/linux64/libktlumbyte.so") || fail "the tarball's library failed"
[ "$top/$got" -ef "$top/bin/linux64/libktlumbyte.so" ] || fail "tarball: the library reports $got"
echo "release: Linux tarball loaded by path, reports $got"

# The Windows zip, in an empty folder, with a host built separately.
mkdir "$work/win"
(cd "$work/win" && unzip -q "$out/libktlumbyte-$version-win64.zip")
bin=$work/win/libktlumbyte-$version-win64/bin/win64
x86_64-w64-mingw32-gcc-posix -O2 -o "$bin/host.exe" tests/release_host.c
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1 || true
got=$(cd "$bin" && wine ./host.exe libktlumbyte.dll | tr -d '\r') || fail "the zip's DLL failed under Wine"
[ "$got" = 'bin\win64\libktlumbyte.dll' ] || fail "zip: the DLL reports $got"
echo "release: Windows zip runs under Wine, reports $got"

# The source tarball, outside any git checkout.
mkdir "$work/source"
tar -xzf "$out/libktlumbyte-$version-source.tar.gz" -C "$work/source"
(cd "$work/source/libktlumbyte-$version-source" &&
   ! git rev-parse --git-dir >/dev/null 2>&1 && scripts/test.sh) ||
  fail "the source tarball does not build and pass its tests"
echo "release: ok"
