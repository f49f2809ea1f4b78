#!/usr/bin/env bash
# Builds the benchmark, starts an X session of its own and prints the table.
#   bench/run.sh [--quick] [--reps R] [--windows]
#   bench/run.sh --startup [--reps R] [--windows]   only the start-up rows and the idle memory
#   bench/run.sh --long [--full] [--reps R]   the long run: 10^7 lines (10^8 with --full)
# The terminals measured beside Quintrel are in bench/packages.txt; those not
# installed are left out of the table.
# --windows: the same runs a second time with the Windows build under Wine, in a
# fresh Wine prefix, and the two tables side by side. It needs the Windows kit
# that `tools/dev.sh windows` sets up (or QUINTREL_WIN_KIT naming one).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUINTREL_BENCH_BUILD_DIR:-$here/build-bench}
win_build=${QUINTREL_WIN_BENCH_BUILD_DIR:-$here/build-bench-win}
targets=(quintrel_bench quintrel_bench_gen quintrel_bench_minimal)

windows=0
args=()
for a in "$@"; do
  if [ "$a" = --windows ]; then windows=1; args+=(--windows "$win_build"); else args+=("$a"); fi
done

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINTREL_BUILD_BENCH=ON >/dev/null
if ! cmake --build "$build" ${QUINTREL_BUILD_JOBS:+-j "$QUINTREL_BUILD_JOBS"} --target "${targets[@]}" >"$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log" >&2
  exit 1
fi

if [ $windows = 1 ]; then
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/quintrel
  kit=${QUINTREL_WIN_KIT:-}
  if [ -z "$kit" ]; then
    for k in "$cache"/qt6*-mingw-w64-x86_64 "$cache/kit"; do
      [ -x "$k/bin/qt-cmake" ] && kit=$k && break
    done
  fi
  [ -n "$kit" ] && [ -x "$kit/bin/qt-cmake" ] || {
    echo "no Windows kit: run 'bash tools/dev.sh windows' once, or set QUINTREL_WIN_KIT" >&2; exit 1; }
  "$kit/bin/qt-cmake" -S "$here" -B "$win_build" -G Ninja \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$kit/lib/cmake/Qt6/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUINTREL_BUILD_BENCH=ON -DQUINTREL_BUILD_TESTS=OFF >/dev/null
  # quintrel_runtime: the DLLs and plugins, in the layout of the installed folder.
  if ! cmake --build "$win_build" ${QUINTREL_BUILD_JOBS:+-j "$QUINTREL_BUILD_JOBS"} --target "${targets[@]}" quintrel_runtime >"$win_build/bench-build.log" 2>&1; then
    cat "$win_build/bench-build.log" >&2
    exit 1
  fi
  export WINEPREFIX=$win_build/wine-prefix
  bash "$here/tools/windows/wine-prefix.sh" create "$WINEPREFIX"
  # One Wine server for the whole run, as a Windows machine has its system up
  # already; the prefix's removal ends it.
  "$(dirname "${QUINTREL_WINE:-/usr/lib/wine/wine64}")/wineserver" -p
fi

session=$("$here/tools/xsession.sh" start)
eval "$session"
n=${DISPLAY#:}
cleanup() {
  "$here/tools/xsession.sh" stop "$n"
  if [ $windows = 1 ]; then bash "$here/tools/windows/wine-prefix.sh" remove "$WINEPREFIX"; fi
}
trap cleanup EXIT
if [ "${1:-}" = --long ]; then
  shift
  python3 "$here/bench/long_run.py" "$build" "$@"
else
  python3 "$here/bench/run.py" "$build" "${args[@]}"
fi
