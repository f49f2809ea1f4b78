#!/usr/bin/env bash
# Starts an X session for the tests: Xvfb, the openbox window manager and the
# trayer notification-area host. Prints "export DISPLAY=:N" for the caller.
#   tools/xsession.sh start   -> starts a session on a free display, prints DISPLAY
#   tools/xsession.sh stop N  -> ends the session on display :N
set -euo pipefail

start() {
  local n=${XSESSION_DISPLAY:-} pid tmp
  tmp=$(mktemp -d)
  if [ -n "$n" ]; then
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$tmp/xvfb.log" 2>&1 &
    pid=$!
  else
    # The server takes a free display itself and says which: two sessions
    # started at once never end up on one display.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 100); do
      [ -s "$tmp/display" ] && break
      sleep 0.1
    done
    n=$(tr -dc '0-9' <"$tmp/display")
    [ -n "$n" ] || { echo "Xvfb did not start: $(cat "$tmp/xvfb.log")" >&2; kill "$pid" 2>/dev/null; exit 1; }
  fi
  local dir=${XDG_RUNTIME_DIR:-/tmp}/quintrel-xsession-$n
  mkdir -p "$dir"
  mv "$tmp/xvfb.log" "$dir/xvfb.log"
  rm -rf "$tmp"
  echo "$pid" >"$dir/xvfb.pid"
  for _ in $(seq 1 100); do
    DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start on :$n" >&2; exit 1; }
  DISPLAY=":$n" openbox >"$dir/openbox.log" 2>&1 &
  echo $! >"$dir/openbox.pid"
  DISPLAY=":$n" trayer --edge bottom --align right --widthtype pixel --width 120 \
    --height 24 >"$dir/trayer.log" 2>&1 &
  echo $! >"$dir/trayer.pid"
  # Wait until the window manager and the tray host have taken their selections.
  for _ in $(seq 1 100); do
    if DISPLAY=":$n" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window &&
       DISPLAY=":$n" xdotool search --class trayer >/dev/null 2>&1; then
      break
    fi
    sleep 0.1
  done
  echo "export DISPLAY=:$n"
}

stop() {
  local n=$1
  local dir=${XDG_RUNTIME_DIR:-/tmp}/quintrel-xsession-$n
  for p in trayer openbox xvfb; do
    [ -f "$dir/$p.pid" ] && kill "$(cat "$dir/$p.pid")" 2>/dev/null || true
  done
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:?display number}" ;;
  *) echo "usage: $0 start | stop N" >&2; exit 2 ;;
esac
