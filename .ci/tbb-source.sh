#!/usr/bin/env bash
# Unpacks Debian's own source package of oneTBB into DIR (once; later calls
# reuse it) and prints the path of the unpacked tree.
#   .ci/tbb-source.sh DIR
# The deb-src entries are derived from this machine's own apt sources by
# switching their type, so the source comes from the archive the machine
# already trusts, checked by apt against its signed index.
set -euo pipefail
dir=$1
mkdir -p "$dir"
existing=$(find "$dir" -maxdepth 1 -type d -name 'onetbb-*' | head -n 1)
if [ -n "$existing" ] && [ -f "$existing/CMakeLists.txt" ]; then
  echo "$existing"
  exit 0
fi

if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q Sources; then
  out=/etc/apt/sources.list.d/lumbyte-deb-src.sources
  : > "$out.tmp"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    [ "$f" = "$out" ] && continue
    # deb822 stanzas: keep them, with "deb" types switched to "deb-src".
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >> "$out.tmp"
    echo >> "$out.tmp"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    grep -E '^deb ' "$f" | sed -E 's/^deb /deb-src /' >> "${out%.sources}.list.tmp" || true
  done
  [ -s "$out.tmp" ] && mv "$out.tmp" "$out" || rm -f "$out.tmp"
  [ -s "${out%.sources}.list.tmp" ] && mv "${out%.sources}.list.tmp" "${out%.sources}.list" \
    || rm -f "${out%.sources}.list.tmp"
  apt-get update -qq >&2
fi
command -v dpkg-source >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev >&2
}
(cd "$dir" && apt-get source -qq onetbb >&2)
find "$dir" -maxdepth 1 -type d -name 'onetbb-*' | head -n 1
