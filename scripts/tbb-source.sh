#!/usr/bin/env bash
# Unpacks Debian's own source package of oneTBB into DIR, applies the
# project's patches (packaging/tbb/*.patch), and prints the path of the tree.
# Once: a later call with the same patches reuses it.
#   scripts/tbb-source.sh DIR
# When apt has no source index yet, this adds the file
# /etc/apt/sources.list.d/lumbyte-deb-src.sources (or .list): the machine's
# own apt entries with their type switched to deb-src, so the source comes
# from the archive the machine already trusts, checked by apt against its
# signed index. It says so when it does; a second run finds the index and
# adds nothing. Needs root for that step.
set -euo pipefail
dir=$1
patches=$(cd "$(dirname "$0")/../packaging/tbb" && echo "$PWD"/*.patch)
key=$(cat $patches | sha256sum | cut -c1-16)
existing=$(find "$dir" -maxdepth 1 -type d -name 'onetbb-*' 2>/dev/null | head -n 1 || true)
if [ -n "$existing" ] && [ "$(cat "$existing/.lumbyte-patches" 2>/dev/null)" = "$key" ]; then
  echo "$existing"
  exit 0
fi
rm -rf "$dir"
mkdir -p "$dir"

out=/etc/apt/sources.list.d/lumbyte-deb-src
if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -q Sources; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "FAIL: apt has no deb-src entries, and adding $out.sources needs root" >&2
    exit 1
  fi
  if [ ! -s "$out.sources" ] && [ ! -s "$out.list" ]; then
    : > "$out.sources.tmp"
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$out.sources" ] || continue
      # deb822 stanzas: kept, with "deb" types switched to "deb-src".
      sed -E 's/^Types:.*/Types: deb-src/' "$f" >> "$out.sources.tmp"
      echo >> "$out.sources.tmp"
    done
    : > "$out.list.tmp"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && [ "$f" != "$out.list" ] || continue
      grep -E '^deb ' "$f" | sed -E 's/^deb /deb-src /' >> "$out.list.tmp" || true
    done
    for ext in sources list; do
      if [ -s "$out.$ext.tmp" ]; then
        mv "$out.$ext.tmp" "$out.$ext"
        echo "added $out.$ext: deb-src entries for this machine's apt sources" >&2
      else
        rm -f "$out.$ext.tmp"
      fi
    done
  fi
  apt-get update -qq >&2
fi
command -v dpkg-source >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev >&2
}
command -v patch >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends patch >&2
}
(cd "$dir" && apt-get source -qq onetbb >&2)
tree=$(find "$dir" -maxdepth 1 -type d -name 'onetbb-*' | head -n 1)
for p in $patches; do
  patch -s -p1 -d "$tree" < "$p"
done
echo "$key" > "$tree/.lumbyte-patches"
echo "$tree"
