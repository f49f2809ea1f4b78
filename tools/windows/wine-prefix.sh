#!/usr/bin/env bash
# A Wine prefix for running the Windows build:
#   wine-prefix.sh create DIR   a fresh prefix in DIR (an old one there is removed first)
#   wine-prefix.sh remove DIR   ends its Wine processes and removes it (unless
#                               QUINTREL_KEEP_WINEPREFIX=1, for a look after a run)
# The prefix reports Windows 10 and has the fonts of Debian's fonts-wine (Tahoma
# among them); the faces of Windows that Wine lacks (Verdana, Courier New, Arial,
# MS Sans Serif where fonts-wine has none) are replaced by free ones of the same
# metrics (fonts-liberation2, fonts-dejavu-core and -extra), so that text is drawn and
# measured as on Windows rather than in a serif. All of them are needed
# (tools/windows/debian-packages.txt).
# Wine's menu builder is off in it: what is installed there makes no Linux menu
# entries.
set -euo pipefail
wine=${QUINTREL_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
# No Mono or Gecko offered for download; no Linux menu entries or file
# associations written for what is installed in the prefix (winemenubuilder).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# A UTF-8 locale, whatever is set around, as for the programs run in the prefix
# (wine-run.sh): Wine makes file names through it.
export LC_ALL=C.UTF-8

[ $# -eq 2 ] || { echo "usage: $0 create|remove DIR" >&2; exit 2; }
prefix=$(realpath -m "$2")
case "$prefix" in
  "$HOME/.wine"|"$HOME"|/) echo "refusing to use $prefix as a scratch prefix" >&2; exit 2 ;;
esac
export WINEPREFIX=$prefix

# Windows face = free face, and the files that bring the free one.
replacements=(
  "Courier New=Liberation Mono"
  "Arial=Liberation Sans"
  "MS Sans Serif=Liberation Sans"
  "Verdana=DejaVu Sans"
)
free_fonts=(
  /usr/share/fonts/truetype/liberation2/LiberationMono-{Regular,Bold,Italic,BoldItalic}.ttf
  /usr/share/fonts/truetype/liberation2/LiberationSans-{Regular,Bold,Italic,BoldItalic}.ttf
  /usr/share/fonts/truetype/dejavu/DejaVuSans{,-Bold,-Oblique,-BoldOblique}.ttf
)

# Copies the fonts into the prefix, where Wine looks for them, and names the
# free faces as Wine's replacements (Wine uses one only where the face is missing).
install_fonts() {
  local fonts=$prefix/drive_c/windows/Fonts f r
  mkdir -p "$fonts"
  for f in /usr/share/wine/fonts/*.ttf "${free_fonts[@]}"; do
    [ -e "$f" ] || { echo "missing font $f (install tools/windows/debian-packages.txt)" >&2; exit 1; }
    cp -f "$f" "$fonts/"
  done
  for r in "${replacements[@]}"; do
    "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "${r%%=*}" /t REG_SZ /d "${r#*=}" /f >/dev/null 2>&1
  done
}

stop() { [ -d "$prefix" ] && "$wineserver" -k 2>/dev/null || true; }

case "$1" in
  create)
    stop
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
    install_fonts
    # Kept off in the prefix itself too, for a program run in it without the override.
    "$wine" reg add 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe /t REG_SZ /d "" /f >/dev/null 2>&1
    "$wine" winecfg /v win10 >/dev/null 2>&1
    "$wineserver" -w
    [ -f "$prefix/system.reg" ] || { echo "wineboot made no prefix in $prefix" >&2; exit 1; }
    ;;
  remove)
    [ "${QUINTREL_KEEP_WINEPREFIX:-}" = 1 ] && exit 0
    stop
    "$wineserver" -w 2>/dev/null || true
    rm -rf "$prefix"
    ;;
  *)
    echo "usage: $0 create|remove DIR" >&2; exit 2 ;;
esac
