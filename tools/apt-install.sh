#!/usr/bin/env bash
# Installs the Debian packages that are missing, from package lists (files, one
# package a line, # comments) and names given after --.
#   tools/apt-install.sh LIST... [-- PACKAGE...]
# Works as root or through sudo. When another apt or dpkg holds the package
# manager's lock, it waits for it (apt's own lines say so) instead of failing.
set -euo pipefail

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

lists=() names=()
while [ $# -gt 0 ]; do
  if [ "$1" = -- ]; then shift; names=("$@"); break; fi
  lists+=("$1"); shift
done

pkgs=("${names[@]}")
if [ ${#lists[@]} -gt 0 ]; then
  mapfile -t -O ${#pkgs[@]} pkgs < <(sed -e 's/#.*//' -e 's/^\s*//' -e 's/\s*$//' -e '/^$/d' "${lists[@]}")
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Ten minutes: an unattended upgrade or another installer finishes in that time.
lock_wait=${QUINTREL_APT_LOCK_TIMEOUT:-600}
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o "DPkg::Lock::Timeout=$lock_wait")
# apt-get update takes the lists' lock without waiting for it: try again while
# another process holds it.
update() {
  local out status waited=0
  while :; do
    status=0
    out=$(as_root "${apt[@]}" update 2>&1) || status=$?
    if [ $status -ne 0 ] && grep -q 'Could not get lock' <<<"$out" && [ $waited -lt "$lock_wait" ]; then
      [ $waited -eq 0 ] && echo "Waiting for the package manager's lock: $(grep -m 1 'Could not get lock' <<<"$out" | sed 's/^E: //')"
      sleep 5
      waited=$((waited + 5))
      continue
    fi
    printf '%s\n' "$out"
    return $status
  done
}

echo "Installing: ${missing[*]}"
update
as_root "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
