#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command inside a Debian root made by scripts/debian-root.sh, in a
# mount namespace of its own (so /proc, mounted for it, goes away with it),
# as root or, with --user NAME, as that ordinary user (made on first use).
# Needs root.
#   scripts/in-root.sh ROOT [--user NAME] COMMAND [argument ...]
set -euo pipefail
root=$1
shift
user=root
if [ "${1:-}" = --user ]; then
  user=$2
  shift 2
  chroot "$root" id -u "$user" >/dev/null 2>&1 ||
    chroot "$root" useradd --create-home --shell /bin/sh "$user"
fi
home=$(chroot "$root" sh -c "getent passwd $user | cut -d: -f6")
exec unshare --mount --propagation private -- sh -c '
  root=$1 user=$2 home=$3
  shift 3
  mount -t proc proc "$root/proc"
  exec chroot --userspec="$user:$user" "$root" \
    env -i HOME="$home" USER="$user" PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 "$@"
' in-root "$root" "$user" "$home" "$@"
