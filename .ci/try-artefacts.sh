#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The release artefacts, made by scripts/make-artefacts.sh and tried as users
# would: with an untracked file in the checkout, which must stay out of the
# source tarball; a second time from a clone whose path holds spaces and
# brackets, for identical bytes; the artefact checker shown to refuse a
# wheel whose tag claims too little, for glibc and for the C++ run time;
# lintian on the .deb; the .deb installed with apt-get, consumers built
# against it with pkg-config and find_package, then removed; the Linux
# tarball unpacked anywhere and its library loaded by path, also with thread
# starts refused and the address space capped; the wheel and the tarball as
# an ordinary user in fresh minimal Debian 11 and 13 roots with no TBB; the
# wheel in a host that loaded the system's TBB first; the Java jar as an
# ordinary user in a fresh Debian 12 root with only a JRE; the Windows zip
# unpacked into an empty folder and a Windows host run beside its contents
# under Wine; the source tarball built and tested outside any git checkout.
#   .ci/try-artefacts.sh
#   .ci/try-artefacts.sh --roots   only make (or find) the Debian roots it uses
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
user_root() {
  scripts/debian-root.sh "$1-user" "$1" python3 python3-numpy python3-venv python3-pip python3-pytest
}
java_root() { scripts/debian-root.sh bookworm-java bookworm openjdk-17-jre-headless; }
if [ "${1:-}" = --roots ]; then
  scripts/make-artefacts.sh --roots
  for suite in bullseye trixie; do user_root "$suite"; done
  java_root
  exit 0
fi
scripts/install-deps.sh lintian wine wine64 unzip debootstrap openjdk-17-jdk-headless
src=$PWD
out=$release_dir/artefacts
work=$(mktemp -d)
probe=$src/untracked-release-probe.txt
trap 'rm -rf "$work" "$probe"' EXIT
version=$(project_version)
say() { echo "release: $* (at $SECONDS s)"; }
linux=libktlumbyte-$version-linux-x86_64

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
echo "not a source" > "$probe"
scripts/make-artefacts.sh "$out"
tar -tzf "$out/libktlumbyte-$version-source.tar.gz" > "$work/source-files"
! grep -q untracked-release-probe "$work/source-files" ||
  fail "an untracked file went into the source tarball"
rm "$probe"
wheel=$(echo "$out"/lumbyte-"$version"-py3-none-manylinux_2_*_x86_64.whl)
[ -f "$wheel" ] || fail "no manylinux wheel in $out"

# Again, from a clone in a path with spaces and brackets: the same bytes.
odd="$work/my proj [v2]"
git clone -q "$src" "$odd"
git -C "$odd" checkout -q "$(git rev-parse HEAD)"
"$odd/scripts/make-artefacts.sh" "$work/second" >/dev/null
diff "$out/SHA256SUMS" "$work/second/SHA256SUMS" ||
  fail "a second build, in '$odd', gave other bytes"
(cd "$out" && sha256sum -c --quiet SHA256SUMS)
say "reproducible, also from a path holding spaces and brackets"

# The checker refuses a wheel holding a binary that needs more than its tag.
mkdir "$work/bad"
cp "$wheel" "$work/bad/"
/usr/bin/python3 -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "a") as wheel: wheel.write("/bin/true", "lumbyte/newer")' \
  "$work/bad/${wheel##*/}"
if msg=$(scripts/check-artefacts.sh "$work/bad/${wheel##*/}" 2>&1); then
  fail "the checker took a wheel holding a binary newer than its tag"
fi
grep -q 'needs GLIBC_2\.' <<< "$msg" || fail "the checker refused the wheel for another reason: $msg"
say "the checker refuses a wheel that needs more glibc than its tag"
# And the wheel itself retagged to manylinux_2_17, whose C++ run time
# (GLIBCXX_3.4.19, CXXABI_1.3.7) is older than its binaries need.
older=$work/bad/$(sed 's/manylinux_2_[0-9]*_/manylinux_2_17_/' <<< "${wheel##*/}")
cp "$wheel" "$older"
if msg=$(scripts/check-artefacts.sh "$older" 2>&1); then
  fail "the checker took the wheel retagged to manylinux_2_17"
fi
grep -q 'needs \(GLIBCXX\|CXXABI\)_' <<< "$msg" ||
  fail "the checker refused the retagged wheel for another reason: $msg"
say "the checker refuses a wheel whose tag allows an older C++ run time than it needs"

# The .deb: lintian, install, consumers, removal.
deb=$out/libktlumbyte_${version}_amd64.deb
lintian --fail-on error --suppress-tags binary-has-unneeded-section,hardening-no-bindnow \
  "$deb" || fail "lintian reports errors on $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
root=/usr/lib/x86_64-linux-gnu/libktlumbyte
tests/consumer/build.sh system "$work/consumer"
got=$("$work/consumer/pc-consumer") || fail "the pkg-config consumer failed"
[ -f "$root/$got" ] || fail "the library reports $got, but $root/$got is not a file"
[ "$("$work/consumer/cmake/consumer")" = "$got" ] || fail "the find_package consumer failed"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq libktlumbyte >/dev/null
! dpkg-query -W -f='${Status}' libktlumbyte 2>/dev/null | grep -q "ok installed" ||
  fail "libktlumbyte is still installed"
[ ! -e "$root" ] && [ ! -e /usr/include/libktlumbyte.h ] || fail "files left after removal"
say ".deb installs, is used with pkg-config and find_package, and removes cleanly"

# The Linux tarball, anywhere.
mkdir "$work/anywhere"
tar -xzf "$out/$linux.tar.gz" -C "$work/anywhere"
top=$work/anywhere/$linux
lib=$top/bin/linux64/libktlumbyte.so
cc -o "$work/host" -I "$top/include" tests/release/release_host.c -ldl
got=$("$work/host" "$lib") || fail "the tarball's library failed"
[ "$top/$got" -ef "$lib" ] || fail "tarball: the library reports $got"
say "Linux tarball loaded by path, reports $got"

# Its TBB goes on with the threads it has when the system refuses more:
# thread starts refused after N, or the address space capped a few MiB above
# what the host uses. Many rounds, every byte checked, no hang.
cc -O2 -o "$work/limit-host" -I "$top/include" tests/release/thread_limit_host.c -ldl
cc -O2 -shared -fPIC -o "$work/refuse_threads.so" tests/release/refuse_threads.c -ldl
for limit in "threads 0" "threads 1" "threads 3" "memory 4" "memory 12" "memory 32"; do
  set -- $limit
  if [ "$1" = threads ]; then allowed=$2 margin=; else allowed= margin=$2; fi
  if ! result=$(env LD_PRELOAD="$work/refuse_threads.so" ${allowed:+LUMBYTE_THREADS_ALLOWED=$allowed} \
                  timeout 300 "$work/limit-host" "$lib" 300 $margin 2>&1); then
    fail "tarball under a limit of $limit: $result"
  fi
  echo "  $limit: $(echo $result)"
  # With no thread allowed, or no room for one stack, every start is refused.
  case $limit in "threads 0"|"memory 4")
    grep -q '0 started, [1-9][0-9]* refused' <<< "$result" || fail "$limit: no thread start was refused" ;;
  esac
done
say "Linux tarball converts right when thread starts are refused"

# The wheel and the tarball as a user tries them: an ordinary user in a
# fresh minimal root with Python and numpy but no TBB. The roots are cached
# outside the clone; the user's files are made afresh each time.
for suite in bullseye trixie; do
  root=$(user_root "$suite")
  ! chroot "$root" sh -c 'ls /usr/lib/*/libtbb*' >/dev/null 2>&1 || fail "$suite root has a TBB"
  rm -rf "$root/tmp/trial"
  mkdir -p "$root/tmp/trial/wheel"
  cp "$wheel" "$root/tmp/trial/wheel/"
  cp "$out/$linux.tar.gz" tests/release/load_by_path.py "$root/tmp/trial/"
  cp -r python/tests "$root/tmp/trial/tests"
  # The README's install, as written, run in the user's home beside the
  # wheel: the indented block after the comment that names this script.
  awk '/<!-- .ci\/try-artefacts.sh runs the block below/ { mark = 1; next }
       mark && /^    / { on = 1 } on && /^$/ { exit }
       on { sub(/^    /, ""); print }' README.md > "$root/tmp/trial/readme.sh"
  [ -s "$root/tmp/trial/readme.sh" ] || fail "no venv install found in the README"
  chmod -R a+rX "$root/tmp/trial"
  scripts/in-root.sh "$root" --user trial sh -euc '
    cd && rm -rf venv tarball lumbyte-venv ./*.whl && mkdir tarball
    cp /tmp/trial/wheel/*.whl . && sh -eu /tmp/trial/readme.sh
    /tmp/trial/tests/run_tests.sh python3 /tmp/trial/wheel "$HOME/venv" /tmp/trial/tests
    tar -xzf /tmp/trial/'"$linux"'.tar.gz -C tarball
    "$HOME/venv/bin/python" /tmp/trial/load_by_path.py \
      --expect-tbb-dir tarball/'"$linux"'/bin/linux64 tarball/'"$linux"'/bin/linux64/libktlumbyte.so' ||
    fail "the wheel or the tarball failed for a user in a fresh $suite root"
  say "README install, wheel (pytest suite) and tarball work for a user in a fresh $suite root"
done

# A host that loaded the system's TBB (same soname) before the package: the
# dynamic linker uses that one, and the package converts right with it.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install --quiet --no-index "$wheel"
system_tbb=$(/sbin/ldconfig -p | awk '/libtbb\.so\.12 .*x86-64/ && !n++ { print $NF }')
[ -n "$system_tbb" ] || fail "no system libtbb.so.12 to load first"
(cd "$work" && "$work/venv/bin/python" "$src/tests/release/load_by_path.py" --tbb-first "$system_tbb" \
   --expect-tbb-dir "$(dirname "$(realpath "$system_tbb")")") ||
  fail "the wheel failed in a host that loaded the system TBB first"
package=$(cd "$work" && "$work/venv/bin/python" -c 'import lumbyte, os; print(os.path.dirname(lumbyte.__file__))')
(cd "$work" && "$work/venv/bin/python" "$src/tests/release/load_by_path.py" --expect-tbb-dir "$package") ||
  fail "the wheel does not use its own TBB"
say "the wheel uses its own TBB, or one the host loaded first"

# The jar as a user tries it: a fresh Debian 12 root with a JRE and
# nothing else (no JDK, no TBB), the demo compiled here beside it.
jar=libktlumbyte-java-$version.jar
root=$(java_root)
! chroot "$root" sh -c 'ls /usr/lib/*/libtbb* /usr/lib/jvm/*/bin/javac' >/dev/null 2>&1 ||
  fail "the Java root has a TBB or a JDK"
rm -rf "$root/tmp/trial-java"
mkdir -p "$root/tmp/trial-java"
javac --release 11 -cp "$out/$jar" -d "$root/tmp/trial-java" bindings/java/examples/Demo.java
cp "$out/$jar" "$root/tmp/trial-java/"
chmod -R a+rX "$root/tmp/trial-java"
got=$(scripts/in-root.sh "$root" --user trial sh -euc '
  cd && rm -rf demo && mkdir demo && cd demo && cp /tmp/trial-java/* .
  java -cp '"$jar"':. Demo') || fail "the jar failed for a user in a fresh Debian 12 root: $got"
echo "$got"
grep -q '^ok$' <<< "$got" && grep -q 'loaded from /tmp/libktlumbyte-java-' <<< "$got" ||
  fail "the jar did not load its own libraries"
say "the jar runs the demo for a user in a fresh Debian 12 root with only a JRE"

# The Windows zip, in an empty folder, with a host built separately.
mkdir "$work/win"
(cd "$work/win" && unzip -q "$out/libktlumbyte-$version-win64.zip")
bin=$work/win/libktlumbyte-$version-win64/bin/win64
x86_64-w64-mingw32-gcc-posix -O2 -o "$bin/host.exe" \
  -I "$work/win/libktlumbyte-$version-win64/include" tests/release/release_host.c
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1 || true
got=$(cd "$bin" && wine ./host.exe libktlumbyte.dll | tr -d '\r') || fail "the zip's DLL failed under Wine"
[ "$got" = 'bin\win64\libktlumbyte.dll' ] || fail "zip: the DLL reports $got"
say "Windows zip runs under Wine, reports $got"

# The source tarball, outside any git checkout, in folders that other users
# may pass through (one Python test runs the command as nobody).
chmod 755 "$work"
mkdir "$work/source"
tar -xzf "$out/libktlumbyte-$version-source.tar.gz" -C "$work/source"
(cd "$work/source/libktlumbyte-$version-source" &&
   ! git rev-parse --git-dir >/dev/null 2>&1 && scripts/test.sh) ||
  fail "the source tarball does not build and pass its tests"
say "ok"
