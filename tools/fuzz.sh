#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer + ASan + UBSan, in build-fuzz) and
# runs each for the given number of seconds, all at once, one process each.
#   tools/fuzz.sh SECONDS [TARGET...]     e.g. tools/fuzz.sh 15
# Seeds come from fuzz/corpus/<target>/ (read only); what the fuzzer finds goes to
# build-fuzz/corpus/<target>/, a crashing input to build-fuzz/artifacts/<target>/.
# The figures of the run (executions, time, findings) are printed at the end
# and kept in build-fuzz/summary.txt. Exit code 1 when any target found a fault.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: $0 SECONDS [TARGET...]}
shift
build=${QUINTREL_FUZZ_BUILD_DIR:-$here/build-fuzz}
cxx=${QUINTREL_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)

cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  read -r -a targets < <(tr ';' ' ' <"$build/fuzzers.txt"; echo)
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets built" >&2; exit 1; }

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$here/fuzz/corpus/$t"
  # -timeout: an input taking over 10 s counts as a hang; -rss_limit_mb: a
  # runaway allocation counts as a fault, not as a killed machine.
  dict=()
  [ -f "$here/fuzz/$t.dict" ] && dict=(-dict="$here/fuzz/$t.dict")
  "$build/$t" "${dict[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus/$t" "$here/fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done

{
  printf '%-24s %14s %10s %8s %10s %s\n' target executions exec/s seconds corpus findings
  for t in "${targets[@]}"; do
    log=$build/$t.log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    corpus=$(find "$build/corpus/$t" -type f | wc -l)
    findings=$(find "$build/artifacts/$t" -type f | wc -l)
    printf '%-24s %14s %10s %8s %10s %s\n' "$t" "${execs:-?}" "${rate:-?}" "$seconds" "$corpus" "$findings"
  done
} | tee "$build/summary.txt"

if [ $status -ne 0 ]; then
  for t in "${targets[@]}"; do
    if grep -qE '^(==[0-9]+==ERROR|SUMMARY|.*deadly signal|.*Test unit written)' "$build/$t.log"; then
      echo "---- $t ----"
      grep -E -A40 '^==[0-9]+==ERROR|runtime error|differs|ALARM|deadly signal' "$build/$t.log" | head -60
    fi
  done
fi
exit $status
