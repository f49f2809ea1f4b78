#!/usr/bin/env bash
# Builds Quintrel's Debian package, installs it with apt as a user would, checks the
# launcher's files and that the launcher opens the program on an X display of its
# own, then removes (purges) the package and checks that nothing of it is left.
# Run as root on Debian 12 with the build packages installed (tools/dev.sh test has
# put them there). Leaves the machine as it found it; quintrel must not be installed.
#   tools/package-check.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-package}
id=org.example.Quintrel

fail() { echo "package-check: FAILED: $*" >&2; exit 1; }
step() { echo "package-check: $*"; }
[ "$(id -u)" -eq 0 ] || fail "run as root (apt-get installs the package)"
if dpkg-query -W -f='${Status}' quintrel 2>/dev/null | grep -q 'install ok installed'; then
  fail "a quintrel package is installed already; remove it first"
fi

step "building the package in $build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUINTREL_BUILD_TESTS=OFF -DQUINTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target quintrel >/dev/null
rm -f "$build"/quintrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/quintrel_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no package"
work=$(mktemp -d)
session=
cleanup() {
  [ -n "$session" ] && "$here/tools/xsession.sh" stop "$session" || true
  if dpkg-query -W -f='${Status}' quintrel 2>/dev/null | grep -q 'install ok'; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quintrel >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# apt reads a local package as its own unprivileged user: a copy it may read.
cp "${debs[0]}" "$work/"
chmod 755 "$work"
chmod 644 "$work"/*.deb
deb=$(basename "${debs[0]}")
step "package $deb: $(stat -c %s "$work/$deb") bytes"
step "depends: $(dpkg-deb -f "$work/$deb" Depends)"

files=(
  /usr/bin/quintrel
  /usr/share/applications/$id.desktop
  /usr/share/metainfo/$id.metainfo.xml
  /usr/share/icons/hicolor/32x32/apps/$id.png
  /usr/share/icons/hicolor/48x48/apps/$id.png
  /usr/share/icons/hicolor/64x64/apps/$id.png
  /usr/share/icons/hicolor/128x128/apps/$id.png
  /usr/share/icons/hicolor/256x256/apps/$id.png
  /usr/share/icons/hicolor/scalable/apps/$id.svg
  /usr/share/quintrel/demo-config.sh
  /usr/share/quintrel/demo-server/quintrel-demo-server.py
)
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "$f exists before the package is installed"
done

step "installing with apt-get install ./$deb"
start=$(date +%s.%N)
(cd "$work" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$deb" >"$work/install.log" 2>&1) ||
  { cat "$work/install.log" >&2; fail "apt-get install"; }
step "installed in $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s, $(dpkg-query -W -f='${Installed-Size}' quintrel) KiB"
for f in "${files[@]}"; do
  [ -e "$f" ] || fail "$f is missing after the install"
done
desktop-file-validate /usr/share/applications/$id.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/$id.metainfo.xml >/dev/null ||
  fail "appstreamcli validate"
for n in 32 48 64 128 256; do
  got=$(identify -format '%wx%h' /usr/share/icons/hicolor/${n}x$n/apps/$id.png)
  [ "$got" = "${n}x$n" ] || fail "the ${n}x$n icon is $got"
done
step "launcher, metainfo and icons in place and valid"

step "starting the program from its launcher on an X display"
eval "$("$here/tools/xsession.sh" start)"
session=${DISPLAY#:}
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/$id.desktop)
wmclass=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/$id.desktop)
mkdir -p "$work/config"
(cd "$work" && exec env -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$work/config" $exec_line >"$work/run.log" 2>&1) &
pid=$!
win=
for _ in $(seq 1 200); do
  win=$(xdotool search --all --pid "$pid" --name '^Quintrel$' 2>/dev/null | head -n 1 || true)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$win" ] || { cat "$work/run.log" >&2; fail "no window titled Quintrel appeared"; }
class=$(xprop -id "$win" WM_CLASS)
case "$class" in *"\"$wmclass\""*) ;; *) fail "WM_CLASS $class does not name $wmclass" ;; esac
step "window $win titled Quintrel, $class"
# Closed as a user would, by the window manager (Alt+F4 in openbox).
xdotool windowactivate --sync "$win" key --clearmodifiers alt+F4
status=0
for _ in $(seq 1 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then kill "$pid"; fail "the program did not end on Alt+F4"; fi
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { cat "$work/run.log" >&2; fail "the program ended with exit code $status"; }
step "closed with exit code 0"
"$here/tools/xsession.sh" stop "$session"
session=

step "removing with apt-get purge quintrel"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quintrel >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log" >&2; fail "apt-get purge"; }
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "$f is left after the purge"
done
for d in /usr/share/quintrel; do
  [ ! -e "$d" ] || fail "$d is left after the purge"
done
! dpkg-query -W -f='${Status}' quintrel 2>/dev/null | grep -q 'installed' || fail "dpkg still knows quintrel"
step "removed; no file of the package is left"
echo "package-check: OK"
