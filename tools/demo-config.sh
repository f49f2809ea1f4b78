#!/usr/bin/env bash
# Stores a demo configuration for Quintrel when no settings are stored yet, so that a
# first run shows the whole cycle (start, live log, stop) with the demo server beside
# this script. Settings that exist are left alone; Quintrel itself writes no defaults.
#
# The store is Quintrel's own file, $XDG_CONFIG_HOME/Quintrel/HKEY_LOCAL_MACHINE.reg
# (~/.config when XDG_CONFIG_HOME is unset), in the registry export format. The demo
# password goes in as plain text: Quintrel reads a plain-text password and seals it the
# next time the settings are saved.
set -euo pipefail
umask 077

here=$(cd "$(dirname "$0")" && pwd)
server=$here/demo-server/quintrel-demo-server.py
demo_user=${QUINTREL_DEMO_USER:-admin}
demo_password=${QUINTREL_DEMO_PASSWORD:-demo}

# The same folder that Quintrel uses: XDG_CONFIG_HOME only when it is an absolute path.
config=${XDG_CONFIG_HOME:-}
[ "${config#/}" != "$config" ] || config=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}/.config
folder=$config/Quintrel
store=$folder/HKEY_LOCAL_MACHINE.reg
header='Windows Registry Editor Version 5.00'

say() { printf 'Quintrel demo configuration: %s\n' "$*"; }

# The system's Python 3 first: an interpreter of a user's own setup may come and go.
python=
for p in /usr/bin/python3 "$(command -v python3 || true)"; do
  if [ -n "$p" ] && [ -x "$p" ]; then python=$p; break; fi
done
if [ -z "$python" ]; then
  say "no python3 found; nothing stored (install python3 to try the demo server)"
  exit 0
fi
if [ ! -f "$server" ]; then
  say "the demo server is missing beside this script; nothing stored"
  exit 0
fi

# What the store holds: "none" (no file, or a store without values), "settings", or
# "foreign" for a file that does not start with the header: not ours to judge, and
# never written over.
store_state() {
  # A link is the operator's own arrangement: not ours to replace.
  if [ -L "$store" ]; then echo foreign; return; fi
  if [ ! -e "$store" ]; then echo none; return; fi
  local first
  first=$(head -n 1 "$store" | sed 's/^\xef\xbb\xbf//; s/\r$//')
  if [ "$first" != "$header" ]; then echo foreign; return; fi
  if grep -qE '^[[:space:]]*("|@=)' "$store"; then echo settings; else echo none; fi
}

# Three free ports on loopback (IPv4 and, where there is one, IPv6 too, since
# "localhost" may mean either), the usual demo ports when they are free.
# QUINTREL_DEMO_PORTS names others (0: any free port), as the tests do, which
# may run beside another run of themselves.
free_ports() {
  QUINTREL_DEMO_PORTS=${QUINTREL_DEMO_PORTS:-8080 8021 8280} "$python" - <<'PY'
import os
import socket
def free(port):
    socks = []
    try:
        for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
            try:
                s = socket.socket(family, socket.SOCK_STREAM)
            except OSError:
                continue
            socks.append(s)
            # As the demo server binds: a port that only lingers after an earlier run is free.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((host, port))
            except OSError as e:
                if family == socket.AF_INET6 and port and e.errno == 99:  # no IPv6 loopback
                    continue
                return None
            port = s.getsockname()[1]
        return port
    finally:
        for s in socks:
            s.close()
chosen = []
for preferred in (int(p) for p in os.environ["QUINTREL_DEMO_PORTS"].split()):
    port = free(preferred) if preferred not in chosen else None
    while port is None or port in chosen:
        port = free(0)
    chosen.append(port)
print(*chosen)
PY
}

# A string value as the store writes it: backslash and double quote escaped.
quoted() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}

mkdir -p "$folder"
chmod 700 "$folder"
# Under Quintrel's own lock, so a running Quintrel never sees half of it.
exec 9>>"$store.lock"
if ! flock -w 10 9; then
  say "the settings store is busy (another Quintrel?); nothing stored"
  exit 0
fi

case $(store_state) in
  settings)
    say "settings are already stored in $store; left as they are"
    exit 0 ;;
  foreign)
    say "$store is not a plain file in the store's format; left as it is, and nothing stored"
    exit 0 ;;
esac

read -r http ftp webdav < <(free_ports)
tmp=$(mktemp "$folder/.demo-config.XXXXXX")
trap 'rm -f "$tmp"' EXIT
{
  echo "$header"
  echo "; Quintrel's settings, kept the way the Windows registry keeps them."
  echo "; A demo configuration stored by demo-config.sh: the password is the demo's"
  echo "; default in plain text until Quintrel saves the settings and seals it."
  echo
  echo '[HKEY_LOCAL_MACHINE\Software]'
  echo
  echo '[HKEY_LOCAL_MACHINE\Software\Quintrel]'
  echo "\"administrador\"=$(quoted "$demo_user")"
  echo "\"z2.py\"=$(quoted "$server")"
  echo "\"python.exe\"=$(quoted "$python")"
  echo "\"HTTP\"=$(quoted "$http")"
  echo "\"FTP\"=$(quoted "$ftp")"
  echo "\"WebDAV\"=$(quoted "$webdav")"
  echo "\"coisinha\"=$(quoted "$demo_password")"
} >"$tmp"
chmod 600 "$tmp"
mv -f "$tmp" "$store"
trap - EXIT

say "no settings were stored yet, so a demo configuration is now in $store:"
say "  python.exe = $python"
say "  z2.py      = $server (the demo server, not Zope)"
say "  ports      = HTTP $http, FTP $ftp, WebDAV $webdav (loopback)"
say "  user $demo_user, password $demo_password (the demo's default; sealed on the next save)"
