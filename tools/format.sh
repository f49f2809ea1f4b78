#!/usr/bin/env bash
# The code style of .clang-format over the C++ sources (app/ server/ settings/
# platform/ tests/ bench/ fuzz/ and the demo server in tools/demo-server/), with
# clang-format 14, Debian 12's.
#   tools/format.sh check   list the files that differ from the style; fails if any does
#   tools/format.sh diff    the changes that apply would make, as a diff
#   tools/format.sh apply   format the files in place
# Files or folders given after the command limit it to them. QUINTREL_CLANG_FORMAT
# names the clang-format to use; without one, the package clang-format (in
# tools/test-packages.txt) is installed when missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
folders=(app server settings platform tests bench fuzz tools/demo-server)

find_clang_format() {
  local tool=${QUINTREL_CLANG_FORMAT:-}
  if [ -z "$tool" ]; then
    tool=$(command -v clang-format-14 || command -v clang-format || true)
  fi
  if [ -z "$tool" ]; then
    bash "$here/tools/apt-install.sh" -- clang-format >&2
    tool=$(command -v clang-format)
  fi
  local major
  major=$("$tool" --version | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p')
  if [ "$major" != 14 ]; then
    echo "warning: $tool is clang-format ${major:-of an unknown version}; the style is set for 14," \
      "other versions format some lines differently" >&2
  fi
  echo "$tool"
}

# The C++ files under the given paths (default: the project's folders), one a
# line, relative to the top of the tree.
sources() {
  local paths=("$@")
  [ ${#paths[@]} -gt 0 ] || paths=("${folders[@]}")
  find "${paths[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) | sort
}

mode=${1:-}
[ $# -gt 0 ] && shift
case "$mode" in
  check | diff | apply) ;;
  *) echo "usage: $0 check | diff | apply [files or folders]" >&2; exit 2 ;;
esac
given=()
for p in "$@"; do given+=("$(realpath --relative-to="$here" "$p")"); done
cd "$here"
tool=$(find_clang_format)
mapfile -t files < <(sources "${given[@]}")
[ ${#files[@]} -gt 0 ] || { echo "no C++ files in ${given[*]:-${folders[*]}}" >&2; exit 2; }
jobs=$(nproc)

case "$mode" in
  check)
    # One file a clang-format: a file that differs is told from one that
    # clang-format could not read (or a style it could not load).
    check_one() {
      local report
      if report=$("$1" --style=file --dry-run --Werror "$2" 2>&1); then return; fi
      if grep -q 'code should be clang-formatted' <<<"$report"; then
        echo "differs $(grep -c 'code should be clang-formatted' <<<"$report") $2"
      else
        echo "failed $2: $(head -n 1 <<<"$report")"
      fi
    }
    export -f check_one
    results=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$jobs" -I{} bash -c 'check_one "$@"' _ "$tool" {} | sort -k3)
    if grep -q '^failed' <<<"$results"; then
      echo "clang-format could not check these files:" >&2
      sed -n 's/^failed //p' <<<"$results" >&2
      exit 2
    fi
    if [ -n "$results" ]; then
      echo "$(wc -l <<<"$results") of ${#files[@]} files differ from the style of .clang-format (places in each):"
      sed -n 's/^differs \([0-9]*\) \(.*\)/  \2 (\1)/p' <<<"$results"
      echo "See the changes with tools/format.sh diff; make them with tools/format.sh apply."
      exit 1
    fi
    echo "${#files[@]} files follow the style of .clang-format."
    ;;
  diff)
    status=0
    for f in "${files[@]}"; do
      "$tool" --style=file "$f" | diff -u --label "a/$f" --label "b/$f" "$f" - || status=1
    done
    exit $status
    ;;
  apply)
    printf '%s\0' "${files[@]}" | xargs -0 -n 8 -P "$jobs" "$tool" --style=file -i
    echo "Formatted ${#files[@]} files."
    ;;
esac
