#!/usr/bin/env bash
# Runs the command blocks of README.md as they are written, to show that they work:
# each ```sh block with bash from the top of the tree, each ```bat block (commands
# for a Windows prompt) with Wine's cmd in the unpacked ZIP of the Windows build, in
# a Wine prefix of its own. Other blocks (the store file's example) are no commands.
#   tools/readme-commands.sh [--list] [--system] [N...]
#     --list    the blocks, numbered, with how each would be run; nothing is run
#     --system  also the blocks that install or remove packages (the Debian
#               package's), left out otherwise since they change the machine
#     N...      only these blocks (their numbers in --list)
# The blocks of one section run in one shell, one after another, so that what one
# exports the next one has. Sections run in the README's order, the bat blocks
# last, as they need the ZIP that a block before them builds.
#
# Around them: an X session of their own (tools/xsession.sh), a HOME and XDG folders
# of their own (the account's settings, prefixes and menus stay as they are; only
# the cache is the account's, where the Windows kit is unpacked once). A command
# that opens Quintrel's window (the run commands, a Wine desktop, quintrel.exe) runs
# until the window shows; then a screenshot is kept, the window is closed with
# Alt+F4, as an operator would close it, and the command must end with 0.
# The outputs and screenshots go to $QUINTREL_README_OUT (default
# build/readme-commands), which is emptied first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
readme=$root/README.md
out=${QUINTREL_README_OUT:-$root/build/readme-commands}
wine=${QUINTREL_WINE:-/usr/lib/wine/wine64}

list=0 system=0 only=()
for a in "$@"; do
  case "$a" in
    --list) list=1 ;;
    --system) system=1 ;;
    [0-9]*) only+=("$a") ;;
    *) echo "usage: $0 [--list] [--system] [N...]" >&2; exit 2 ;;
  esac
done

# The blocks, one file each: $blocks/N.sh or N.bat, and N.section with the
# heading it comes under.
blocks=$(mktemp -d)
awk -v dir="$blocks" '
  /^```/ && !inblock {
    lang = substr($0, 4); inblock = 1
    if (lang == "sh" || lang == "bat") { n++; file = dir "/" n "." lang; print section > (dir "/" n ".section") }
    else file = ""
    next
  }
  /^```/ && inblock { inblock = 0; if (file) close(file); next }
  inblock { if (file) print > file; next }
  /^#/ { section = $0; sub(/^#+ */, "", section) }
' "$readme"

gui_pattern_sh='dev\.sh run(-windows)?([[:space:]]|$)|explorer /desktop='
gui_pattern_bat='^quintrel\.exe'

# How block N is run: "run", or "skip: why".
how() {
  local file=$1
  if [ "$system" = 0 ] && grep -qE 'apt-get (install|remove|purge)' "$file"; then
    echo "skip: installs or removes packages (--system runs it)"
  else
    echo run
  fi
}

numbers=()
for f in "$blocks"/*.section; do numbers+=("$(basename "$f" .section)"); done
mapfile -t numbers < <(printf '%s\n' "${numbers[@]}" | sort -n)

block_file() { if [ -f "$blocks/$1.sh" ]; then echo "$blocks/$1.sh"; else echo "$blocks/$1.bat"; fi; }

if [ "$list" = 1 ]; then
  for n in "${numbers[@]}"; do
    file=$(block_file "$n")
    printf '%s  [%s] %s: %s\n' "$n" "${file##*.}" "$(cat "$blocks/$n.section")" "$(how "$file")"
    sed 's/^/      /' "$file"
  done
  rm -rf "$blocks"
  exit 0
fi

selected() { [ ${#only[@]} -eq 0 ] || printf '%s\n' "${only[@]}" | grep -qx "$1"; }

rm -rf "$out" && mkdir -p "$out/home"
session=$("$root/tools/xsession.sh" start)
eval "$session"
display=${DISPLAY#:}
cleanup() {
  "$root/tools/xsession.sh" stop "$display"
  rm -rf "$blocks"
}
trap cleanup EXIT
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$HOME/.cache}
export HOME=$out/home XDG_CONFIG_HOME=$out/home/.config XDG_DATA_HOME=$out/home/.local/share \
  XDG_STATE_HOME=$out/home/.local/state
export QUINTREL_README_OUT=$out

# What the shell of a section has besides the block: the handling of a command
# that opens Quintrel's window.
prelude() {
  cat <<'EOF'
set -eo pipefail
gui_count=0
# Quintrel's main window (not an error box of the same caption): its id.
quintrel_window() {
  local w width height
  for w in $(xdotool search --onlyvisible --name '^Quintrel$' 2>/dev/null); do
    read -r width height < <(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
    if [ "${width:-0}" -ge 390 ] && [ "${height:-0}" -ge 280 ]; then echo "$w"; return 0; fi
  done
  return 1
}
gui() {
  local n=$((++gui_count)) pid w status=0
  local log=$QUINTREL_README_OUT/block-$BLOCK-window-$n.log
  echo "  [opens a window; its output in $log]"
  "$@" >"$log" 2>&1 </dev/null &
  pid=$!
  # The run commands build first: as long as they take, the command is alive.
  until w=$(quintrel_window); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" || status=$?
      tail -n 40 "$log"
      echo "the command ended ($status) before Quintrel's window showed" >&2
      return 1
    fi
    sleep 0.2
  done
  sleep 2 # drawn, for the picture
  import -window root "$QUINTREL_README_OUT/block-$BLOCK-window-$n.png"
  # Focused as a click would focus it (a window inside a Wine desktop has no
  # frame of the window manager's), then closed as an operator would.
  timeout 5 xdotool windowactivate --sync "$w" >/dev/null 2>&1 || xdotool mousemove --window "$w" 200 8 click 1
  xdotool key alt+F4
  for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    echo "the command did not end within a minute of Alt+F4" >&2
    return 1
  fi
  wait "$pid" || status=$?
  tail -n 5 "$log"
  [ "$status" = 0 ] || { echo "the command ended with $status" >&2; return 1; }
  echo "  [Quintrel's window showed and closed; the command ended with 0]"
}
EOF
}

# One block's lines as the shell runs them: echoed, the window-opening ones
# through gui.
sh_lines() {
  local line
  while IFS= read -r line; do
    printf 'echo %q\n' "\$ $line"
    if grep -qE "$gui_pattern_sh" <<<"$line"; then echo "gui $line"; else echo "$line"; fi
  done <"$1"
}

bat_lines() {
  local line
  while IFS= read -r line; do
    line=${line%$'\r'}
    [ -n "$line" ] || continue
    printf 'echo %q\n' "C:\\> $line"
    if grep -qE "$gui_pattern_bat" <<<"$line"; then
      printf 'gui %q cmd /c %q\n' "$wine" "$line"
    else
      printf '%q cmd /c %q\n' "$wine" "$line"
    fi
  done <"$1"
}

# The Windows prompt: the unpacked ZIP in a prefix of its own.
bat_fixture() {
  local zip
  zip=$(ls "${QUINTREL_WIN_BUILD_DIR:-$root/build-win}"/Quintrel-*-win64.zip 2>/dev/null | tail -n 1)
  [ -n "$zip" ] || { echo "no ZIP of the Windows build: the bat blocks need the block that builds it" >&2; return 1; }
  rm -rf "$out/windows" && mkdir -p "$out/windows"
  unzip -q "$zip" -d "$out/windows/zip" >&2
  bash "$root/tools/windows/wine-prefix.sh" create "$out/windows/prefix" >&2
  cat <<EOF
export WINEPREFIX=$(printf %q "$out/windows/prefix") WINEDEBUG=-all LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
cd $(printf %q "$(ls -d "$out"/windows/zip/Quintrel-*-win64)")
EOF
}

results=()
failed=0
run_section() { # the blocks of one section, of one kind
  local kind=$1; shift
  local script=$out/section-$1.sh n
  { prelude
    if [ "$kind" = bat ]; then bat_fixture || return 1; else echo "cd $(printf %q "$root")"; fi
    for n in "$@"; do
      echo "BLOCK=$n"
      echo "echo; echo '=== block $n'"
      if [ "$kind" = bat ]; then bat_lines "$blocks/$n.bat"; else sh_lines "$blocks/$n.sh"; fi
      echo "echo '=== block $n: done'"
    done
  } >"$script"
  bash "$script" 2>&1 | tee "$out/section-$1.log"
}

# Groups the selected blocks of one kind into runs of one section each.
run_kind() {
  local kind=$1 n section previous="" group=()
  for n in "${numbers[@]}"; do
    [ -f "$blocks/$n.$kind" ] && selected "$n" || continue
    section=$(cat "$blocks/$n.section")
    if [ "$(how "$blocks/$n.$kind")" != run ]; then
      results+=("$n $(how "$blocks/$n.$kind")")
      continue
    fi
    if [ "$section" != "$previous" ] && [ ${#group[@]} -gt 0 ]; then run_group "$kind" "${group[@]}"; group=(); fi
    group+=("$n")
    previous=$section
  done
  [ ${#group[@]} -eq 0 ] || run_group "$kind" "${group[@]}"
}

run_group() {
  local kind=$1; shift
  local start=$SECONDS status=0 n
  run_section "$kind" "$@" || status=$?
  for n in "$@"; do
    if grep -qx "=== block $n: done" "$out/section-$1.log"; then
      results+=("$n ran ($(cat "$blocks/$n.section"))")
    else
      results+=("$n FAILED ($(cat "$blocks/$n.section"))")
      failed=1
    fi
  done
  echo "--- blocks $* ($kind): $((SECONDS - start)) s, status $status"
}

run_kind sh
run_kind bat
echo
echo "README command blocks:"
printf '  %s\n' "${results[@]}"
echo "outputs and screenshots: $out"
exit $failed
