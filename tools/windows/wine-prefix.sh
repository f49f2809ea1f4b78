#!/usr/bin/env bash
# A Wine prefix for running the Windows build:
#   wine-prefix.sh create DIR   a fresh prefix in DIR (an old one there is removed first)
#   wine-prefix.sh remove DIR   ends its Wine processes and removes it (unless
#                               QUINTREL_KEEP_WINEPREFIX=1, for a look after a run)
# The prefix reports Windows 10 and has the fonts of Debian's fonts-wine (Tahoma
# among them), so that text is drawn as on Windows rather than in a serif.
set -euo pipefail
wine=${QUINTREL_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A UTF-8 locale, whatever is set around, as for the programs run in the prefix
# (wine-run.sh): Wine makes file names through it.
export LC_ALL=C.UTF-8

[ $# -eq 2 ] || { echo "usage: $0 create|remove DIR" >&2; exit 2; }
prefix=$(realpath -m "$2")
case "$prefix" in
  "$HOME/.wine"|"$HOME"|/) echo "refusing to use $prefix as a scratch prefix" >&2; exit 2 ;;
esac
export WINEPREFIX=$prefix

stop() { [ -d "$prefix" ] && "$wineserver" -k 2>/dev/null || true; }

case "$1" in
  create)
    stop
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
    fonts=$prefix/drive_c/windows/Fonts
    mkdir -p "$fonts"
    for f in /usr/share/wine/fonts/*.ttf; do [ -e "$f" ] && cp -f "$f" "$fonts/"; done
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
