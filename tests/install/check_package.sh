#!/usr/bin/env bash
# The Debian package of this build, made with cpack into a folder of its own, as
# lintian reads it: no error, and what is left said on the output. The package
# of a test build differs from a release's only in how its binaries were
# compiled, which no error of lintian's is about.
#   check_package.sh <build-dir>
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v lintian >/dev/null || fail "no lintian (Debian package lintian)"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work") >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB"; }
debs=("$work"/quintrel_*.deb)
[ -f "${debs[0]}" ] || { cat "$work/cpack.log" >&2; fail "cpack made no package"; }
status=0
lintian --fail-on error "${debs[0]}" >"$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian reports errors on $(basename "${debs[0]}") (exit code $status)"
echo "$(basename "${debs[0]}"): no error from lintian"
