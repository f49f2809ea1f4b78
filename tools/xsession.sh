#!/usr/bin/env bash
# Starts an X session for the tests: Xvfb, the openbox window manager and the
# trayer notification-area host. Prints "export DISPLAY=:N" for the caller.
#   tools/xsession.sh start   -> starts a session on a free display, prints DISPLAY
#   tools/xsession.sh stop N  -> ends the session on display :N
# A start that loses a race on a busy machine (a server that never answers, a
# window manager or tray host that never takes the display) is tried again on a
# fresh server, up to three times; each failure is told on stderr with what the
# servers wrote.
set -euo pipefail

# Seconds a server has to answer: enough for two cores busy with other work.
patience=60

# Polls a command until it succeeds, for at most $1 seconds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

alive() { kill -0 "$1" 2>/dev/null; }
reported_or_gone() { [ -s "$1" ] || ! alive "$2"; }
ready() { # display openbox-pid trayer-pid
  DISPLAY=":$1" xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' &&
    DISPLAY=":$1" xdotool search --class trayer >/dev/null 2>&1
}
ready_or_gone() { ready "$1" || ! alive "$2" || ! alive "$3"; }

# "; NAME wrote: '...'" for a log that holds anything.
said() { # name file
  [ -s "$2" ] && printf "; %s wrote: '%s'" "$1" "$(cat "$2")" || true
}

# Sets `why` and returns 1 when the session did not come up.
start_once() {
  local n pid tmp dir
  tmp=$(mktemp -d)
  # The server takes a free display itself and says which: two sessions
  # started at once never end up on one display. -noreset: without it the
  # server starts over whenever its last client leaves (the first look for the
  # window manager, say) and refuses a client that connects meanwhile.
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
  pid=$!
  wait_for "$patience" reported_or_gone "$tmp/display" "$pid" || true
  n=$(tr -dc '0-9' <"$tmp/display")
  if [ -z "$n" ]; then
    why="Xvfb did not report a display$(said Xvfb "$tmp/xvfb.log")"
    kill "$pid" 2>/dev/null || true
    rm -rf "$tmp"
    return 1
  fi
  dir=${XDG_RUNTIME_DIR:-/tmp}/quintrel-xsession-$n
  mkdir -p "$dir"
  mv "$tmp/xvfb.log" "$dir/xvfb.log"
  rm -rf "$tmp"
  echo "$pid" >"$dir/xvfb.pid"
  DISPLAY=":$n" openbox >"$dir/openbox.log" 2>&1 &
  echo $! >"$dir/openbox.pid"
  DISPLAY=":$n" trayer --edge bottom --align right --widthtype pixel --width 120 \
    --height 24 >"$dir/trayer.log" 2>&1 &
  echo $! >"$dir/trayer.pid"
  # Ready once the window manager and the tray host have taken the display.
  wait_for "$patience" ready_or_gone "$n" "$(cat "$dir/openbox.pid")" "$(cat "$dir/trayer.pid")" || true
  if ! ready "$n"; then
    why="openbox and trayer did not take display :$n$(said openbox "$dir/openbox.log")$(said trayer "$dir/trayer.log")$(said Xvfb "$dir/xvfb.log")"
    stop "$n"
    return 1
  fi
  echo "export DISPLAY=:$n"
}

start() {
  local attempt why=""
  for attempt in 1 2 3; do
    start_once && return 0
    echo "X session, start $attempt of 3: $why" >&2
  done
  exit 1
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
