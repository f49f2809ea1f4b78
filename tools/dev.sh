#!/usr/bin/env bash
# Sets up, builds, runs and tests Quintrel on Debian 12.
#   tools/dev.sh run    install what building and running need, build the program, open it
#   tools/dev.sh test   install that and what the tests need, build everything, run the suite
#   tools/dev.sh build  build only (no package installation)
#   tools/dev.sh windows       cross-build for Windows: build-win/deploy/ (the folder
#                              that runs as it is), the ZIP and the installer beside it
#   tools/dev.sh test-windows  the same build, and its tests under Wine
#   tools/dev.sh run-windows   the same build, opened under Wine with the demo
#                              configuration (on the X display of DISPLAY)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUINTREL_BUILD_DIR:-$here/build}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The packages of the lists named (tools/debian-packages.txt always) that are missing.
install_packages() {
  bash "$here/tools/apt-install.sh" "$here/tools/debian-packages.txt" "$@"
}

# Builds the targets given (all of them without any): the program alone is the
# program and its keeper.
build() {
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QUINTREL_BUILD_TYPE:-RelWithDebInfo}" \
    ${QUINTREL_CMAKE_ARGS:-}
  cmake --build "$build" -j "${QUINTREL_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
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

# --- Windows -------------------------------------------------------------------
win_build=${QUINTREL_WIN_BUILD_DIR:-$here/build-win}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quintrel

# The Qt 6 kit for Windows: $QUINTREL_WIN_KIT (a kit folder or its .tar.xz), else
# the ready one in ../shared/windows/, else the one in the cache (~/.cache/quintrel/kit),
# built there with make-kit.sh when missing. An archive is unpacked once into the
# cache. Prints the kit's folder.
find_kit() {
  local given=${QUINTREL_WIN_KIT:-} archive=""
  if [ -n "$given" ]; then
    if [ -x "$given/bin/qt-cmake" ]; then echo "$given"; return; fi
    [ -f "$given" ] || { echo "QUINTREL_WIN_KIT=$given is neither a kit nor its archive" >&2; return 1; }
    archive=$given
  else
    archive=$(ls "$here"/../shared/windows/qt6*-mingw-w64-x86_64.tar.xz 2>/dev/null | tail -n 1 || true)
  fi
  if [ -n "$archive" ]; then
    local name dir
    name=$(basename "$archive" .tar.xz)
    dir=$cache/$name
    if [ ! -f "$dir/.unpacked" ]; then
      echo "Unpacking $archive" >&2
      rm -rf "$dir" && mkdir -p "$dir"
      tar -xJf "$archive" -C "$dir"
      touch "$dir/.unpacked"
    fi
    echo "$dir"; return
  fi
  local built=$cache/kit
  if [ ! -x "$built/bin/qt-cmake" ]; then
    echo "No Windows kit given or shared: building one into $built (about 6 minutes on 10 cores, 35 on 2)" >&2
    enable_deb_src
    rm -rf "$built" "$cache/kit-work"
    WORK=$cache/kit-work PREFIX=$built.part sh "$here/tools/windows/make-kit.sh" >&2
    rm -rf "$cache/kit-work"
    mv "$built.part" "$built"
  fi
  echo "$built"
}

# make-kit.sh fetches Debian's source packages of Qt and libjpeg-turbo. (Its
# output goes to stderr: find_kit's stdout is the kit's folder.)
enable_deb_src() {
  apt-get source --print-uris qt6-base=6.4.2+dfsg-10 >/dev/null 2>&1 && return
  local list=/etc/apt/sources.list.d/debian.sources
  [ -f "$list" ] || { echo "no deb-src line in the apt sources, and no $list to copy one from" >&2; return 1; }
  echo "Adding the deb-src sources of $list for make-kit.sh" >&2
  sed 's/^Types: deb$/Types: deb-src/' "$list" | as_root tee /etc/apt/sources.list.d/quintrel-deb-src.sources >/dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
}

build_windows() {
  local kit
  kit=$(find_kit)
  "$kit/bin/qt-cmake" -S "$here" -B "$win_build" -G Ninja \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$kit/lib/cmake/Qt6/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE="${QUINTREL_BUILD_TYPE:-Release}" -DQUINTREL_BUILD_BENCH=OFF \
    ${QUINTREL_CMAKE_ARGS:-}
  cmake --build "$win_build" -j "${QUINTREL_BUILD_JOBS:-$(nproc)}"
}

# The folder that runs as it is: the program, its DLLs and the demo server.
deploy_windows() {
  rm -rf "$win_build/deploy"
  cmake --install "$win_build" --prefix "$win_build/deploy" --strip
}

package_windows() {
  deploy_windows
  (cd "$win_build" && cpack -G ZIP -B "$win_build/cpack" && cpack -G NSIS -B "$win_build/cpack")
  cp "$win_build"/cpack/Quintrel-*-win64.zip "$win_build"/cpack/Quintrel-*-win64-setup.exe "$win_build/"
  echo "Windows build: $win_build/deploy/quintrel.exe, $(cd "$win_build" && ls Quintrel-*-win64.zip Quintrel-*-win64-setup.exe | tr '\n' ' ')"
}

# The Windows program under Wine, on a Wine desktop named "shell" (the one that
# has a taskbar and a notification area), in a prefix of its own that is kept
# from run to run as a Windows machine keeps its registry. Where no settings
# are stored yet, the demo server stores the demo configuration first.
run_windows() {
  local wine=${QUINTREL_WINE:-/usr/lib/wine/wine64} prefix=$win_build/run-prefix
  export WINEPREFIX=$prefix WINEDEBUG=-all LC_ALL=C.UTF-8
  # No Mono or Gecko offered for download, no Linux menu entries written.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ ! -f "$prefix/.made" ]; then
    echo "Making a Wine prefix for the Windows program in $prefix"
    bash "$here/tools/windows/wine-prefix.sh" create "$prefix"
    touch "$prefix/.made"
  fi
  "$wine" "$win_build/deploy/quintrel-demo-server.exe" --demo-config
  cd "$win_build/deploy"
  exec "$wine" explorer /desktop=shell,1024x768 quintrel.exe
}

case "${1:-}" in
  run)
    install_packages
    build quintrel
    [ -x "$here/tools/demo-config.sh" ] && "$here/tools/demo-config.sh"
    exec "$build/quintrel"
    ;;
  test)
    shift
    install_packages "$here/tools/test-packages.txt"
    build
    run_tests "$@"
    ;;
  build)
    build
    ;;
  windows)
    install_packages "$here/tools/windows/debian-packages.txt"
    build_windows
    package_windows
    ;;
  test-windows)
    shift
    install_packages "$here/tools/test-packages.txt" "$here/tools/windows/debian-packages.txt"
    build_windows
    package_windows
    build=$win_build run_tests "$@"
    ;;
  run-windows)
    [ -n "${DISPLAY:-}" ] || { echo "run-windows opens the program on an X display: DISPLAY is not set" >&2; exit 1; }
    install_packages "$here/tools/windows/debian-packages.txt"
    build_windows
    deploy_windows
    run_windows
    ;;
  *)
    echo "usage: $0 run | test | build | windows | test-windows | run-windows" >&2
    exit 2
    ;;
esac
