#!/usr/bin/env bash
# Builds the benchmark, starts an X session of its own and prints the table.
#   bench/run.sh [--quick] [--reps R]
#   bench/run.sh --long [--full] [--reps R]   the long run: 10^7 lines (10^8 with --full)
# The terminals measured beside Quintrel are in bench/packages.txt; those not
# installed are left out of the table.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUINTREL_BENCH_BUILD_DIR:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUINTREL_BUILD_BENCH=ON >/dev/null
if ! cmake --build "$build" --target quintrel_bench quintrel_bench_gen quintrel_bench_minimal >"$build/bench-build.log" 2>&1; then
  cat "$build/bench-build.log" >&2
  exit 1
fi
session=$("$here/tools/xsession.sh" start)
eval "$session"
n=${DISPLAY#:}
trap '"$here/tools/xsession.sh" stop "$n"' EXIT
if [ "${1:-}" = --long ]; then
  shift
  python3 "$here/bench/long_run.py" "$build" "$@"
else
  python3 "$here/bench/run.py" "$build" "$@"
fi
