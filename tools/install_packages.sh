#!/usr/bin/env bash
# Installs those of the named Debian packages that this machine lacks (apt-get, as root). One
# installer of this repository's at a time on the machine: a call waits for another's (the lock
# below, whichever tool or release asks), and apt-get waits for the package system's own lock
# when something else holds it (DPkg::Lock::Timeout; the lock of the package lists, which that
# does not cover, by trying the update again), so that tools run side by side never fail on each
# other's install. Prints apt-get's output.
#   bash tools/install_packages.sh PACKAGE...
set -euo pipefail
lock=${QUILLON_PACKAGES_LOCK:-/var/tmp/quillon-packages.lock}
wait_seconds=900

missing() {
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qx 'install ok installed' ||
      echo "$package"
  done
}

(($(missing "$@" | wc -l) > 0)) || exit 0
((EUID == 0)) || { echo "install_packages: needs root to install: $(missing "$@" | xargs)" >&2; exit 2; }
exec 8>"$lock"
flock -w "$wait_seconds" 8 ||
  { echo "install_packages: another install held $lock for $wait_seconds s" >&2; exit 2; }
# Another call may have installed some of them while this one waited.
mapfile -t needed < <(missing "$@")
((${#needed[@]} > 0)) || exit 0
echo "install_packages: installing ${needed[*]}"
apt=(apt-get -o DPkg::Lock::Timeout="$wait_seconds")
for attempt in 1 2 3 4 5 6 7 8 9 10 11 12; do
  "${apt[@]}" update && break
  ((attempt < 12)) || { echo "install_packages: apt-get update failed 12 times" >&2; exit 2; }
  sleep 10
done
DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${needed[@]}"
