#!/usr/bin/env bash
# Builds the test suite with sanitizers, each in a build dir of its own, and runs
# it on an X session of its own.
#   tools/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, whole suite
#   tools/sanitize.sh tsan   ThreadSanitizer, the tests that run the console component
#   tools/sanitize.sh all    both
# Extra arguments go to ctest (e.g. -R tst_console). QUINTREL_SANITIZE_JOBS sets
# the number of tests run at once (default: 4).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# Tests that run TDosCommand's worker threads (and the line store they share
# with the window thread). Debian's Qt is not built for ThreadSanitizer; the
# rest of the suite is single-threaded code of ours on Qt. tst_shutdown is left
# out: TSan ends that test process when QProcess starts its recording server
# after threads are running ("starting new threads after multi-threaded fork").
tsan_tests=${QUINTREL_TSAN_TESTS:-'^(tst_console_lines|tst_dos_command|tst_console|tst_faults_child|tst_faults_kill|tst_faults_shutdown)$'}

build() { # dir sanitizers
  cmake -S "$here" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUINTREL_SANITIZE="$2" -DQUINTREL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$1" -j "$(nproc)"
}

with_xsession() {
  local session n status=0
  session=$("$here/tools/xsession.sh" start)
  eval "$session"
  n=${DISPLAY#:}
  "$@" || status=$?
  "$here/tools/xsession.sh" stop "$n"
  return $status
}

run_ctest() { # dir ctest-args...
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j "${QUINTREL_SANITIZE_JOBS:-4}" "$@")
}

symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)

asan() {
  local dir=$here/build-asan
  build "$dir" address,undefined
  # Any report fails the test: UBSan stops at the first finding; LSan reports
  # leaks when a test process ends (suppressions: libraries outside our code).
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:report_error_type=1"
  export LSAN_OPTIONS="suppressions=$here/tools/lsan.supp:print_suppressions=0"
  with_xsession run_ctest "$dir" "$@"
}

tsan() {
  local dir=$here/build-tsan
  build "$dir" thread
  # The longest history (7: 4M accesses a thread): the suppressions of
  # tsan.supp match a frame of either access, and a worker that goes on reading
  # a flood pushes the stack of the older access out of a shorter one, leaving
  # the report unmatched ("failed to restore the stack").
  export TSAN_OPTIONS="suppressions=$here/tools/tsan.supp:halt_on_error=0:exitcode=66:second_deadlock_stack=1:history_size=7${symbolizer:+:external_symbolizer_path=$symbolizer}"
  with_xsession run_ctest "$dir" -R "$tsan_tests" "$@"
}

mode=${1:-}
[ $# -gt 0 ] && shift
case "$mode" in
  asan) asan "$@" ;;
  tsan) tsan "$@" ;;
  all) asan "$@"; tsan "$@" ;;
  *) echo "usage: $0 asan | tsan | all [ctest args]" >&2; exit 2 ;;
esac
