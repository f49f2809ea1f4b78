#!/usr/bin/env bash
# Takes the README's pictures from the installed program on an X display of its
# own, with the demo configuration: each page, the log of a running demo server
# and the page of its shutdown. Needs the quintrel package installed (see
# tools/package-check.sh for building it) and the X session's packages.
#   docs/take-screenshots.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=$here/docs
work=$(mktemp -d)
session=
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$session" ] && "$here/tools/xsession.sh" stop "$session" || true
  rm -rf "$work"
}
trap cleanup EXIT

eval "$("$here/tools/xsession.sh" start)"
session=${DISPLAY#:}
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state
/usr/share/quintrel/demo-config.sh
(cd "$work" && exec env -u QT_QPA_PLATFORM /usr/bin/quintrel >"$work/run.log" 2>&1) &
pid=$!
win=
for _ in $(seq 1 200); do
  win=$(xdotool search --all --pid "$pid" --name '^Quintrel$' 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no window" >&2; exit 1; }
sleep 1

# The window with its frame, as the window manager draws it.
shot() {
  local x y w h l r t b
  eval "$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print "x=" $NF} /Absolute upper-left Y/ {print "y=" $NF}
                                      /Width:/ {print "w=" $NF} /Height:/ {print "h=" $NF}')"
  read -r l r t b < <(xprop -id "$win" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  import -window root -crop "$((w + l + r))x$((h + t + b))+$((x - l))+$((y - t))" +repage \
    -strip "png:$out/$1.png"
  echo "docs/$1.png"
}
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; sleep "${3:-0.7}"; }
# Places inside the 397 x 294 client area: the outer tabs, the inner tabs, the buttons.
tab_sobre() { click 30 12; }
tab_config() { click 118 12; }
tab_log() { click 210 12; }
inner_iniciar() { click 30 37; }
inner_parar() { click 86 37; }
iniciar() { click 85 280 2; }
parar() { click 160 280 2; }

tab_sobre; shot sobre
tab_config; shot configuracoes
iniciar
# A few requests, so the log shows the lines a server writes for them.
port=$(sed -n 's/^"HTTP"="\(.*\)"$/\1/p' "$XDG_CONFIG_HOME/Quintrel/HKEY_LOCAL_MACHINE.reg")
for path in / /manage; do
  python3 -c 'import sys, urllib.request, urllib.error
try: urllib.request.urlopen("http://127.0.0.1:%s%s" % (sys.argv[1], sys.argv[2]), timeout=10).read()
except urllib.error.HTTPError: pass' "$port" "$path"
done
sleep 1
tab_log; inner_iniciar; shot log-iniciar
parar
inner_parar; shot log-parar
inner_iniciar; shot log-parado
