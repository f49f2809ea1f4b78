#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: made from this build with
# cpack (and the ZIP, which must hold the same files), installed silently, the installed program started without any of the
# build's DLL folders on its path (so the installed folder must be complete) and
# its window seen, then uninstalled silently, leaving none of its files, its
# Start-menu entries or its uninstall entry.
#   check_installer.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
wine=${QUINTREL_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
work=$build/installer-test
prefix=$work/prefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine makes file names through the locale: a UTF-8 one, whatever is set around.
export LC_ALL=C.UTF-8
unset WINEPATH WINEQT_PLUGIN_PATH

fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
  [ -n "${program:-}" ] && kill "$program" 2>/dev/null || true
  QUINTREL_KEEP_WINEPREFIX=${QUINTREL_KEEP_WINEPREFIX:-} bash "$src/tools/windows/wine-prefix.sh" remove "$prefix" || true
  [ "${QUINTREL_KEEP_WINEPREFIX:-}" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT
# Waits (at most $1 tenths of a second) until the command after it succeeds.
until_true() {
  local tenths=$1; shift
  for _ in $(seq 1 "$tenths"); do "$@" && return 0; sleep 0.1; done
  return 1
}

rm -rf "$work" && mkdir -p "$work"
(cd "$build" && cpack -G NSIS -B "$work/cpack" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack -G NSIS"; }
setup=$(ls "$work"/cpack/Quintrel-*-win64-setup.exe)
(cd "$build" && cpack -G ZIP -B "$work/cpack" >>"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack -G ZIP"; }
zip=$(ls "$work"/cpack/Quintrel-*-win64.zip)

# The executable carries the program icon and the version Explorer shows.
resources=$(x86_64-w64-mingw32-windres -i "$build/quintrel.exe" -O rc 2>/dev/null) || fail "no resources in quintrel.exe"
grep -q '^"MAINICON" 14' <<<"$resources" || fail "no MAINICON icon group in quintrel.exe"
version=$(sed -n 's/^project(Quintrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
grep -q "VALUE \"FileVersion\", \"$version\"" <<<"$resources" || fail "no FileVersion $version in quintrel.exe"
grep -q '^1 24 ' <<<"$resources" || fail "no manifest in quintrel.exe"
grep -aq 'PerMonitorV2' "$build/quintrel.exe" || fail "no per-monitor DPI awareness in the manifest"

bash "$src/tools/windows/wine-prefix.sh" create "$prefix"
drive=$prefix/drive_c
dir="$drive/Program Files/Quintrel"

"$wine" "$setup" /S
"$wineserver" -w
[ -f "$dir/quintrel.exe" ] || fail "nothing installed in Program Files\\Quintrel"
for f in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll platforms/qwindows.dll \
         styles/qwindowsvistastyle.dll imageformats/qico.dll libstdc++-6.dll; do
  [ -f "$dir/$f" ] || fail "$f not installed"
done
# The ZIP is the same folder, under a folder of its name.
top=$(basename "$zip" .zip)
zipped=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$top/||" | sort)
installed=$(cd "$dir" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort)
[ "$zipped" = "$installed" ] || fail "the ZIP and the installed folder differ: $(diff <(echo "$zipped") <(echo "$installed") | head)"
links=$(find "$drive" -iname 'Quintrel.lnk')
[ -n "$links" ] || fail "no Start-menu entry"
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintrel' /v UninstallString \
  >/dev/null 2>&1 || fail "no uninstall entry"
"$wine" reg query 'HKLM\Software\The Quintrel team\Quintrel' >/dev/null 2>&1 || fail "no installer key"

# The installed program, on Qt's windows platform: its window appears.
"$wine" "C:\\Program Files\\Quintrel\\quintrel.exe" >"$work/program.log" 2>&1 &
program=$!
# Its main window, not an error box: the program's window class and at least the
# size of the window's client area.
main_window() {
  local w geometry
  for w in $(xdotool search --onlyvisible --name '^Quintrel$' 2>/dev/null); do
    xprop -id "$w" WM_CLASS 2>/dev/null | grep -q '"quintrel.exe"' || continue
    geometry=$(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: \([0-9]*\)x\([0-9]*\).*/\1 \2/p')
    read -r width height <<<"$geometry"
    [ "${width:-0}" -ge 390 ] && [ "${height:-0}" -ge 280 ] && return 0
  done
  return 1
}
until_true 600 main_window || { cat "$work/program.log"; fail "the installed program showed no window"; }
kill -0 "$program" 2>/dev/null || fail "the installed program ended on its own"
"$wine" taskkill /f /im quintrel.exe >/dev/null 2>&1 || true
wait "$program" 2>/dev/null || true
program=
"$wineserver" -w

# The uninstaller copies itself away and removes the folder from there.
"$wine" "C:\\Program Files\\Quintrel\\Uninstall.exe" /S
until_true 600 test ! -e "$dir" || fail "Program Files\\Quintrel still there: $(find "$dir" | head)"
"$wineserver" -w
left=$(find "$drive" -iname '*quintrel*' -not -path '*/users/*/Temp/*' | grep -v '/AppData/Local/Quintrel' || true)
[ -z "$left" ] || fail "left behind: $left"
for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintrel' \
           'HKLM\Software\The Quintrel team'; do
  if "$wine" reg query "$key" >/dev/null 2>&1; then fail "$key is still there"; fi
done
echo "installed, started, uninstalled: nothing left"
