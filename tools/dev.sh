#!/usr/bin/env bash
# Sets up, builds, runs and tests Quintrel on Debian 12.
#   tools/dev.sh run    install the packages, build, open the program
#   tools/dev.sh test   install the packages, build, run the whole test suite
#   tools/dev.sh build  build only (no package installation)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUINTREL_BUILD_DIR:-$here/build}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local pkgs missing=()
  mapfile -t pkgs < <(sed -e 's/#.*//' -e '/^\s*$/d' "$here/tools/debian-packages.txt")
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QUINTREL_BUILD_TYPE:-RelWithDebInfo}" \
    ${QUINTREL_CMAKE_ARGS:-}
  cmake --build "$build" -j "$(nproc)"
}

run_tests() {
  local session status=0
  session=$("$here/tools/xsession.sh" start)
  eval "$session"
  xdisplay=${DISPLAY#:}
  trap '"$here/tools/xsession.sh" stop "$xdisplay"' EXIT
  (cd "$build" && ctest --output-on-failure -j "${QUINTREL_TEST_JOBS:-4}" "$@") || status=$?
  return $status
}

case "${1:-}" in
  run)
    install_packages
    build
    [ -x "$here/tools/demo-config.sh" ] && "$here/tools/demo-config.sh"
    exec "$build/quintrel"
    ;;
  test)
    shift
    install_packages
    build
    run_tests "$@"
    ;;
  build)
    build
    ;;
  *)
    echo "usage: $0 run | test | build" >&2
    exit 2
    ;;
esac
