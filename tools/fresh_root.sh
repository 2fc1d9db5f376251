#!/usr/bin/env bash
# Runs one shell line as root in a brand-new Debian root: the base system and apt, nothing more,
# with a clean clone of this repository's committed HEAD at /root/project as the working
# directory. Prints what the line prints and exits with its status.
#   bash tools/fresh_root.sh RELEASE COMMAND     RELEASE: 12 (bookworm) or 13 (trixie)
#   bash tools/fresh_root.sh 13 'cmake --workflow --preset default'
# Needs root (chroot, mount). The base system is made once per release with mmdebstrap and kept
# as a tarball in $FRESH_ROOT_CACHE (default /var/tmp/quillon-fresh-root, about 150 MB a
# release); each call unpacks a new copy, mounts /proc and /dev in it, and removes it again when
# the line ends. mmdebstrap and mount (which a base system like the one made here lacks) are
# installed when missing, by tools/install_packages.sh, which waits for any other install.
set -euo pipefail
usage() { echo "usage: bash tools/fresh_root.sh 12|13 COMMAND" >&2; exit 2; }
(($# == 2)) || usage
case $1 in
  12) suite=bookworm ;;
  13) suite=trixie ;;
  *) usage ;;
esac
command=$2
repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
((EUID == 0)) || { echo "fresh_root: needs root (chroot, mount)" >&2; exit 2; }

if ! command -v mount >/dev/null; then
  bash "$repo/tools/install_packages.sh" mount >&2 ||
    { echo "fresh_root: cannot install mount" >&2; exit 2; }
fi

cache=${FRESH_ROOT_CACHE:-/var/tmp/quillon-fresh-root}
base=$cache/$suite.tar
mkdir -p "$cache"
# One maker of a base tarball at a time; the calls that wait then find it made.
exec 9>"$cache/$suite.lock"
flock 9
if [[ ! -s $base ]]; then
  if ! command -v mmdebstrap >/dev/null; then
    bash "$repo/tools/install_packages.sh" mmdebstrap >"$cache/install-$suite.log" 2>&1 ||
      { echo "fresh_root: cannot install mmdebstrap (see $cache/install-$suite.log)" >&2; exit 2; }
  fi
  echo "fresh_root: making the Debian $1 ($suite) base system in $base" >&2
  rm -f "$base.part"
  mmdebstrap --quiet --variant=apt --format=tar "$suite" "$base.part" >"$cache/$suite.log" 2>&1 ||
    { echo "fresh_root: mmdebstrap failed (see $cache/$suite.log)" >&2; rm -f "$base.part"; exit 2; }
  mv "$base.part" "$base"
fi
flock -u 9
exec 9>&-

root=$(mktemp -d /var/tmp/quillon-root-$suite.XXXXXX)
cleanup() {
  local mount
  for mount in dev/pts dev proc; do
    mountpoint -q "$root/$mount" && umount -l "$root/$mount"
  done
  # Nothing is left mounted inside: --one-file-system keeps rm from crossing into one that is.
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
tar -xf "$base" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts" 2>/dev/null || true
git clone -q --no-hardlinks "$repo" "$root/root/project"

status=0
chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c "cd /root/project && $command" || status=$?
exit "$status"
