#!/usr/bin/env bash
# The installer under Wine, in a prefix of its own: made from this build with
# cpack (and the ZIP, which must hold the same files), installed silently, the
# installed program started without any of the build's DLL folders on its path
# (so the installed folder must be complete) and its window seen, then
# uninstalled silently, leaving none of its files, its Start-menu entries or its
# uninstall entry. No Linux menu entry is made for it. The ZIP holds the same
# folder and the demo server beside the program, which the installer leaves out.
# While the program runs, neither the installer nor the uninstaller may change
# anything, and both must say so in their exit code; an uninstaller that could
# not remove a file another program holds keeps its record. Installed twice in a
# row, and over an older version (made with CPack's own template and none of the
# installer's own parts), it leaves nothing after the uninstall either. Its
# licence page shows the program's and the libraries' licences.
#   check_installer.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
wine=${QUINTREL_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
work=$build/installer-test
prefix=$work/prefix
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Where Wine's menu builder would put the Start-menu entries as Linux menu
# entries, icons and file types: folders of the test's own, to be left empty.
export XDG_DATA_HOME=$work/xdg-data XDG_CONFIG_HOME=$work/xdg-config
# Wine makes file names through the locale: a UTF-8 one, whatever is set around.
export LC_ALL=C.UTF-8
unset WINEPATH WINEQT_PLUGIN_PATH

fail() { echo "FAIL: $*" >&2; exit 1; }
cleanup() {
  [ -n "${program:-}" ] && kill "$program" 2>/dev/null || true
  [ -n "${keeper:-}" ] && kill "$keeper" 2>/dev/null || true
  [ -n "${holder:-}" ] && kill "$holder" 2>/dev/null || true
  [ -n "${setup_pid:-}" ] && kill "$setup_pid" 2>/dev/null || true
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
# The installation as files (with their checksums), Start-menu entries and
# uninstall entry.
installed_state() {
  (cd "$dir" 2>/dev/null && find . -type f -exec md5sum {} + | sort -k2)
  find "$drive" -iname '*.lnk' -ipath '*quintrel*' | sort
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintrel' 2>&1 | tr -d '\r'
}
# The uninstaller's copy of itself has ended: no process maps the Au_.exe it
# made in this prefix's Temp folder (Wine's CreateProcess returns once the
# copy has started, so it is there by the time Uninstall.exe has ended).
uninstaller_done() { ! cat /proc/[0-9]*/maps 2>/dev/null | grep -F "$drive/users/" | grep -q 'Au_\.exe'; }
# The installer's windows on screen: its pages and its message boxes.
setup_windows() { xdotool search --onlyvisible --name '^Quintrel.*Setup$' 2>/dev/null || true; }
# Waits for an installer window that is none of those listed in $1; prints it.
new_setup_window() {
  local w
  for _ in $(seq 1 600); do
    for w in $(setup_windows); do
      grep -qxF "$w" <<<"$1" || { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# A key pressed in window $1, as the operator would.
press() { xdotool windowactivate --sync "$1" >/dev/null 2>&1; xdotool key "$2"; }
# The process $1 has mapped the program file $2 (so Windows holds that file).
maps_file() { grep -qF "$2" "/proc/$1/maps" 2>/dev/null; }
start_program() {
  "$wine" "C:\\Program Files\\Quintrel\\quintrel.exe" >"$work/program.log" 2>&1 &
  program=$!
}
end_program() {
  "$wine" taskkill /f /im quintrel.exe >/dev/null 2>&1 || true
  wait "$program" 2>/dev/null || true
  program=
  "$wineserver" -w
}
# The uninstaller copies itself away and removes the folder from there; nothing
# of the program is left, in the files or the registry.
uninstall_leaving_nothing() {
  local left key
  "$wine" "C:\\Program Files\\Quintrel\\Uninstall.exe" /S
  until_true 600 test ! -e "$dir" || fail "$1: Program Files\\Quintrel still there: $(find "$dir" | head)"
  "$wineserver" -w
  left=$(find "$drive" -iname '*quintrel*' -not -path '*/users/*/Temp/*' | grep -v '/AppData/Local/Quintrel' || true)
  [ -z "$left" ] || fail "$1, uninstalled: left behind: $left"
  for key in 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintrel' \
             'HKLM\Software\The Quintrel team'; do
    if "$wine" reg query "$key" >/dev/null 2>&1; then fail "$1, uninstalled: $key is still there"; fi
  done
  echo "$1, uninstalled: nothing left"
}

# The prefix's Start-menu entries made into Linux menu entries (.desktop,
# .menu), icons or file types: they would stay in the Linux menu after the uninstall.
no_linux_menu_entries() {
  local made
  made=$(find "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" -type f 2>/dev/null || true)
  [ -z "$made" ] || fail "$1: Wine made Linux menu entries: $made"
}

rm -rf "$work" && mkdir -p "$work"
(cd "$build" && cpack -G NSIS -B "$work/cpack" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack -G NSIS"; }
setup=$(ls "$work"/cpack/Quintrel-*-win64-setup.exe)
(cd "$build" && cpack -G ZIP -B "$work/cpack" >>"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack -G ZIP"; }
zip=$(ls "$work"/cpack/Quintrel-*-win64.zip)
# The older version: made as before the installer had parts of its own, with
# CPack's own template and question about the installed version, none of the
# hooks (but still 64-bit).
(cd "$build" && cpack -G NSIS -B "$work/cpack-old" -D CPACK_MODULE_PATH="$work/none" -D CPACK_PACKAGE_VERSION=0.0.1 \
   -D "CPACK_NSIS_DEFINES=Target amd64-unicode" -D CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS= \
   -D CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL=ON >>"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack -G NSIS of the older version"; }
grep -qE "quintrel.nsh|keepRecordIfFilesLeft" "$work/cpack-old/_CPack_Packages/win64/NSIS/project.nsi" &&
  fail "the older version was made with the installer's own parts"
old_setup=$(ls "$work"/cpack-old/Quintrel-*-win64-setup.exe)

# The licence page: the text the installer was made with.
licence=$(sed -n 's/^ *!insertmacro MUI_PAGE_LICENSE "\(.*\)"$/\1/p' "$work/cpack/_CPack_Packages/win64/NSIS/project.nsi")
[ -f "$licence" ] || fail "no licence page in the installer"
if grep -q 'No license provided' "$licence"; then fail "the licence page is CPack's placeholder"; fi
grep -q '^Quintrel [0-9.]*' "$licence" || fail "the licence page does not name the program"
grep -q 'either version 3 of the License, or (at your option) any later' "$licence" ||
  fail "the licence page does not give the program's licence, the GPL 3 or later"
grep -q 'All rights reserved' "$licence" && fail "the licence page reserves all rights"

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
no_linux_menu_entries "installed"
# The ZIP is the same folder, under a folder of its name, with the demo server.
top=$(basename "$zip" .zip)
demo=quintrel-demo-server.exe
zipped=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$top/||" | sort)
installed=$(cd "$dir" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort)
grep -qxF "$demo" <<<"$zipped" || fail "no $demo in the ZIP"
[ ! -e "$dir/$demo" ] || fail "the installer installed $demo"
zipped=$(grep -vxF "$demo" <<<"$zipped")
[ "$zipped" = "$installed" ] || fail "the ZIP and the installed folder differ: $(diff <(echo "$zipped") <(echo "$installed") | head)"
# Each licence installed is on the licence page (its first line stands for it).
[ -f "$dir/COPYING.txt" ] || fail "the program's licence COPYING.txt is not installed"
[ -f "$dir/licenses/libjpeg-turbo-README.ijg" ] || fail "the IJG's README that libjpeg-turbo's licence names is not installed"
for text in "$dir/COPYING.txt" "$dir"/licenses/*; do
  first=$(grep -m1 -v '^[[:space:]]*$' "$text" | tr -d '\r')
  grep -qF -- "$first" "$licence" || fail "licence page without $(basename "$text")"
done
links=$(find "$drive" -iname 'Quintrel.lnk')
[ -n "$links" ] || fail "no Start-menu entry"
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintrel' /v UninstallString \
  >/dev/null 2>&1 || fail "no uninstall entry"
"$wine" reg query 'HKLM\Software\The Quintrel team\Quintrel' >/dev/null 2>&1 || fail "no installer key"

# The installed program, on Qt's windows platform: its window appears.
start_program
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

# While it runs: the installer and the uninstaller stop, change nothing and say
# so. The uninstaller's visible process only starts a copy of itself and ends
# with 0; its copy's exit code comes through _?=<folder> (no quotes, as the
# installer calls it), from a batch file, which passes the line on as it is.
before=$(installed_state)
"$wine" "$setup" /S && fail "the installer over the running program ended with 0"
[ "$(installed_state)" = "$before" ] || fail "the installer over the running program changed: $(diff <(echo "$before") <(installed_state) | head)"
printf '@"C:\\Program Files\\Quintrel\\Uninstall.exe" /S _?=C:\\Program Files\\Quintrel\r\n@exit /b %%ERRORLEVEL%%\r\n' \
  >"$drive/uninstall-in-place.bat"
"$wine" cmd /c 'C:\uninstall-in-place.bat' && fail "the uninstaller ended with 0 while the program ran"
[ "$(installed_state)" = "$before" ] || fail "the uninstaller removed while the program ran: $(diff <(echo "$before") <(installed_state) | head)"
"$wine" "C:\\Program Files\\Quintrel\\Uninstall.exe" /S
until_true 600 uninstaller_done || fail "the uninstaller's copy did not end"
[ "$(installed_state)" = "$before" ] || fail "the uninstaller removed while the program ran: $(diff <(echo "$before") <(installed_state) | head)"

end_program
[ "$(installed_state)" = "$before" ] || fail "the uninstaller removed while the program ran: $(diff <(echo "$before") <(installed_state) | head)"

# The console keeper stays with a server after the program has ended, from the
# same folder, and holds the uninstaller off the same way. Here it waits on its
# own process and thread (pseudo handles -1 and -2), as it would on a server.
"$wine" "C:\\Program Files\\Quintrel\\quintrel-keeper.exe" 18446744073709551615 18446744073709551614 0 0 0 &
keeper=$!
until_true 600 maps_file "$keeper" "$dir/quintrel-keeper.exe" || fail "the keeper did not start"
"$wine" cmd /c 'C:\uninstall-in-place.bat' && fail "the uninstaller ended with 0 while the keeper ran"
[ "$(installed_state)" = "$before" ] || fail "the uninstaller removed while the keeper ran: $(diff <(echo "$before") <(installed_state) | head)"
kill "$keeper"
wait "$keeper" 2>/dev/null || true
keeper=
"$wineserver" -w

# A file of the folder that another program holds (the tests' HTTP recorder, a
# Qt program, here loading Qt's DLLs from the installed folder): the uninstaller
# removes what it can, then stops with exit code 2 and keeps its record, its
# Start-menu entries and itself, for another try once that program has ended.
recorder=$build/tests/http_recorder.exe
[ -f "$recorder" ] || fail "no $recorder in the build"
cp "$recorder" "$drive/"
WINEPATH='C:\Program Files\Quintrel' "$wine" 'C:\http_recorder.exe' --record 'C:\recorder.txt' --port 0 \
  >"$work/recorder.log" 2>&1 &
holder=$!
until_true 600 maps_file "$holder" "$dir/Qt6Core.dll" ||
  { cat "$work/recorder.log"; fail "the other program did not load Qt6Core.dll from the installed folder"; }
uninstall_record() {
  ls "$dir/Uninstall.exe"
  find "$drive" -iname '*.lnk' -ipath '*quintrel*' | sort
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintrel' 2>&1 | tr -d '\r'
  "$wine" reg query 'HKLM\Software\The Quintrel team\Quintrel' 2>&1 | tr -d '\r'
}
record=$(uninstall_record)
status=0
"$wine" cmd /c 'C:\uninstall-in-place.bat' || status=$?
[ "$status" = 2 ] || fail "the uninstaller that could not remove a file ended with $status, not 2"
[ ! -e "$dir/quintrel.exe" ] || fail "the uninstaller that could not remove a file removed nothing"
[ "$(uninstall_record)" = "$record" ] ||
  fail "the uninstaller that could not remove a file did not keep its record: $(diff <(echo "$record") <(uninstall_record) | head)"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
"$wineserver" -w
rm -f "$drive/http_recorder.exe" "$drive/recorder.txt"

uninstall_leaving_nothing "installed and started"

# Installed twice in a row: one installation, removed whole.
"$wine" "$setup" /S || fail "the first of two installs ended with $?"
"$wineserver" -w
"$wine" "$setup" /S || fail "the second of two installs ended with $?"
"$wineserver" -w
[ "$(cd "$dir" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort)" = "$installed" ] ||
  fail "installed twice, the folder differs from the ZIP"
uninstall_leaving_nothing "installed twice"

# Over an older version: refused while that one runs, which stays whole; then
# it replaces the older one, which leaves nothing of its own.
"$wine" "$old_setup" /S || fail "the older version's installer ended with $?"
"$wineserver" -w
# Asked whether to uninstall the older version first, the operator answers
# yes, then cancels on the first page: the older version stays whole.
before=$(installed_state)
"$wine" "$setup" &
setup_pid=$!
question=$(new_setup_window "") || fail "the installer did not ask about the older version"
press "$question" y
pages=$(new_setup_window "$question") || fail "the installer showed no pages"
press "$pages" Escape
confirm=$(new_setup_window "$question"$'\n'"$pages") || fail "the installer did not ask before quitting"
press "$confirm" Return
wait "$setup_pid" || true
setup_pid=
"$wineserver" -w
[ "$(installed_state)" = "$before" ] || fail "cancelled, the installer changed the older version: $(diff <(echo "$before") <(installed_state) | head)"
start_program
until_true 600 main_window || { cat "$work/program.log"; fail "the older version showed no window"; }
before=$(installed_state)
"$wine" "$setup" /S && fail "the installer over the older version, running, ended with 0"
[ "$(installed_state)" = "$before" ] || fail "the installer changed the running older version: $(diff <(echo "$before") <(installed_state) | head)"
end_program
"$wine" "$setup" /S || fail "the installer over the older version ended with $?"
"$wineserver" -w
[ "$(cd "$dir" && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort)" = "$installed" ] ||
  fail "installed over the older version, the folder differs from the ZIP"
"$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quintrel' /v DisplayVersion |
  grep -q "REG_SZ *$version\b" || fail "the uninstall entry is not the new version's"
uninstall_leaving_nothing "installed over an older version"
no_linux_menu_entries "installed and uninstalled four times"
