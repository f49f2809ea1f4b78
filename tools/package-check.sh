#!/usr/bin/env bash
# Builds Quintrel's Debian package, installs it with apt as a user would, checks the
# launcher's files and that the launcher opens the program on an X display of its
# own (the demo configuration stored, "Iniciar" and "Parar" pressed, the window
# closed), then removes (purges) the package and checks that nothing of it is left.
#   tools/package-check.sh [--fresh] [--commands] [build-dir]
# Without --fresh it works on this machine (which must not have quintrel installed)
# and leaves it as it found it. With --fresh it does the same inside a minimal
# Debian 12 made for the check with debootstrap from this machine's apt sources, so
# that every dependency must come from the package's own list. With --commands
# (which implies --fresh) it then runs, in a second minimal Debian 12 that has
# nothing but the base system, the commands a new user runs on a copy of this
# tree (its files as git lists them, and ../shared/windows beside it):
# `tools/dev.sh run` until the window is up, `tools/dev.sh test` and
# `tools/dev.sh test-windows`, each timed, so that every package they need must
# come from the project's lists.
# Run as root on Debian 12 with the build packages installed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fresh= commands=
while [ $# -gt 0 ]; do
  case $1 in
    --fresh) fresh=1; shift ;;
    --commands) fresh=1 commands=1; shift ;;
    *) break ;;
  esac
done
build=${1:-$here/build-package}
id=org.example.Quintrel

fail() { echo "package-check: FAILED: $*" >&2; exit 1; }
step() { echo "package-check: $*"; }
[ "$(id -u)" -eq 0 ] || fail "run as root (apt-get installs the package)"

work=$(mktemp -d)
root=            # "" for this machine, else the fresh system's folder
session=
pid=
inside() { if [ -n "$root" ]; then chroot "$root" "$@"; else "$@"; fi; }
installed() { inside dpkg-query -W -f='${Status}' quintrel 2>/dev/null | grep -q 'install ok installed'; }
# Unmounts everything under a fresh system's folder, then removes it; a folder
# that something is still mounted in is left (removing it would reach the mount).
remove_root() {
  local dir=$1
  [ -d "$dir" ] || return 0
  findmnt -rn -o TARGET | grep "^$dir/" | sort -r | while read -r m; do umount -l "$m" || true; done
  if findmnt -rn -o TARGET | grep -q "^$dir/"; then
    echo "package-check: $dir still has mounts; left as it is" >&2
    return 1
  fi
  rm -rf "$dir"
}
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$session" ] && "$here/tools/xsession.sh" stop "$session" || true
  [ -n "$croot" ] && { remove_root "$croot" || work=; }
  if [ -n "$root" ]; then
    remove_root "$root" || work=
  elif installed; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quintrel >/dev/null 2>&1 || true
  fi
  [ -z "$work" ] || rm -rf "$work"
}
croot=
trap cleanup EXIT
[ -n "$fresh" ] || ! installed || fail "a quintrel package is installed already; remove it first"

step "building the package in $build"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUINTREL_BUILD_TESTS=OFF -DQUINTREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target quintrel >/dev/null
rm -f "$build"/quintrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/quintrel_*.deb)
[ -f "${debs[0]}" ] || fail "cpack made no package"
deb=$(basename "${debs[0]}")
step "package $deb: $(stat -c %s "${debs[0]}") bytes"
step "depends: $(dpkg-deb -f "${debs[0]}" Depends)"
# Debian's own checks of a package: no error; its warnings, if any, are listed.
command -v lintian >/dev/null || fail "no lintian (Debian package lintian)"
lintian --fail-on error "${debs[0]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors on $deb"; }
step "lintian: no error"
sed -n 's/^W: /  warning: /p' "$work/lintian.log"

# A minimal Debian 12 in the folder given: debootstrap once a run, then copies of it.
base_tar=
make_fresh_root() {
  local dir=$1 mirror
  if [ -z "$base_tar" ]; then
    command -v debootstrap >/dev/null || fail "--fresh needs debootstrap"
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    [ -n "$mirror" ] || mirror=$(awk '$1 == "deb" { print $2; exit }' /etc/apt/sources.list 2>/dev/null)
    [ -n "$mirror" ] || fail "no Debian mirror in this machine's apt sources"
    step "making a minimal Debian 12 with debootstrap"
    debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap"; }
    rm -f "$work/base/etc/apt/sources.list"
    cp /etc/apt/sources.list.d/*.sources "$work/base/etc/apt/sources.list.d/" 2>/dev/null ||
      cp /etc/apt/sources.list "$work/base/etc/apt/"
    # As an installed system has them: the names of the loopback address.
    printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$work/base/etc/hosts"
    base_tar=$work/base.tar
    tar -C "$work/base" -cf "$base_tar" .
    rm -rf "$work/base"
  fi
  mkdir -p "$dir"
  tar -C "$dir" -xf "$base_tar"
}

seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.0f", b - a }'; }

# The new user's commands in a second fresh system: the tree copied in as git
# lists it (tracked files and new ones not ignored), ../shared/windows beside it.
run_commands() {
  croot=$work/commands
  make_fresh_root "$croot"
  local src=/root/src/quintrel
  mkdir -p "$croot$src" "$croot/root/src/shared"
  (cd "$here" && git ls-files -z -co --exclude-standard | xargs -0 tar -cf - --no-recursion) |
    tar -C "$croot$src" -xf -
  [ -d "$here/../shared/windows" ] && cp -a "$here/../shared/windows" "$croot/root/src/shared/"
  mount -t proc proc "$croot/proc"
  mount -t sysfs sysfs "$croot/sys"
  mount --rbind /dev "$croot/dev"
  mount --make-rslave "$croot/dev"
  local in_root=(chroot "$croot" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    HOME=/root TERM=dumb ${QUINTREL_CMAKE_ARGS:+QUINTREL_CMAKE_ARGS="$QUINTREL_CMAKE_ARGS"})
  local start

  # `run`: installs, builds and opens the program on an X display of this machine.
  eval "$("$here/tools/xsession.sh" start)"
  session=${DISPLAY#:}
  mkdir -p "$croot/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$croot/tmp/.X11-unix"
  step "commands: bash tools/dev.sh run"
  start=$(date +%s.%N)
  "${in_root[@]}" DISPLAY="$DISPLAY" bash "$src/tools/dev.sh" run >"$work/run-command.log" 2>&1 &
  pid=$!
  local win=
  for _ in $(seq 1 36000); do
    # The window itself, not the hidden one Qt gives the same name.
    win=$(xdotool search --onlyvisible --name '^Quintrel$' 2>/dev/null | head -n 1 || true)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$win" ] || { tail -n 40 "$work/run-command.log" >&2; fail "dev.sh run opened no window"; }
  step "commands: dev.sh run opened the window after $(seconds_since "$start") s"
  # Closed as with the close box, once the window manager has taken the window.
  for _ in $(seq 1 600); do
    xprop -id "$win" WM_STATE 2>/dev/null | grep -q Normal && break
    sleep 0.1
  done
  wmctrl -i -c "$win"
  for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { tail -n 40 "$work/run-command.log" >&2; fail "the program did not end when its window was closed"; }
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || { tail -n 40 "$work/run-command.log" >&2; fail "the program ended with $status"; }
  umount "$croot/tmp/.X11-unix"
  "$here/tools/xsession.sh" stop "$session"
  session=

  local cmd
  for cmd in test test-windows; do
    step "commands: bash tools/dev.sh $cmd"
    start=$(date +%s.%N)
    status=0
    "${in_root[@]}" bash "$src/tools/dev.sh" "$cmd" >"$work/$cmd.log" 2>&1 || status=$?
    grep -E 'tests passed|tests failed' "$work/$cmd.log" | tail -n 1 | sed 's/^/package-check:   /'
    [ "$status" -eq 0 ] || { tail -n 60 "$work/$cmd.log" >&2; fail "dev.sh $cmd ended with $status"; }
    step "commands: dev.sh $cmd passed in $(seconds_since "$start") s"
  done
}

if [ -n "$fresh" ]; then
  root=$work/root
  make_fresh_root "$root"
  step "a minimal Debian 12 in $root"
  mount -t proc proc "$root/proc"
  inside env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$work/update.log" 2>&1 ||
    { cat "$work/update.log" >&2; fail "apt-get update in the fresh system"; }
fi

# Paths as the installing system sees them: the package, and a settings folder for
# the program's run (never the operator's own).
if [ -n "$root" ]; then pkg_in=/root/package check_home=/root; else pkg_in=$work/package check_home=$HOME; fi
config_in=$pkg_in/config
# apt reads a local package as its own unprivileged user: a copy it may read.
mkdir -p "$root$pkg_in" "$root$config_in"
cp "${debs[0]}" "$root$pkg_in/"
chmod 755 "$work" "$root$pkg_in"
chmod 644 "$root$pkg_in/$deb"

files=(
  /usr/bin/quintrel
  "/usr/share/applications/$id.desktop"
  "/usr/share/metainfo/$id.metainfo.xml"
  "/usr/share/icons/hicolor/32x32/apps/$id.png"
  "/usr/share/icons/hicolor/48x48/apps/$id.png"
  "/usr/share/icons/hicolor/64x64/apps/$id.png"
  "/usr/share/icons/hicolor/128x128/apps/$id.png"
  "/usr/share/icons/hicolor/256x256/apps/$id.png"
  "/usr/share/icons/hicolor/scalable/apps/$id.svg"
  /usr/share/quintrel/demo-config.sh
  /usr/share/quintrel/demo-server/quintrel-demo-server.py
)
for f in "${files[@]}"; do
  [ ! -e "$root$f" ] || fail "$f exists before the package is installed"
done

step "installing with apt-get install ./$deb"
start=$(date +%s.%N)
inside bash -c "cd '$pkg_in' && DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$deb" \
  >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install"; }
step "$(grep -E 'newly installed' "$work/install.log" || true)"
step "installed in $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s, $(inside dpkg-query -W -f='${Installed-Size}' quintrel) KiB"
for f in "${files[@]}"; do
  [ -e "$root$f" ] || fail "$f is missing after the install"
done
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >/dev/null ||
  fail "appstreamcli validate"
for n in 32 48 64 128 256; do
  got=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${n}x$n/apps/$id.png")
  [ "$got" = "${n}x$n" ] || fail "the ${n}x$n icon is $got"
done
step "launcher, metainfo and icons in place and valid"

step "starting the program from its launcher on an X display"
eval "$("$here/tools/xsession.sh" start)"
session=${DISPLAY#:}
if [ -n "$root" ]; then
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
fi
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$id.desktop")
wmclass=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/$id.desktop")
# The installed demo: its configuration, so the window can show the whole cycle.
inside env HOME="$check_home" XDG_CONFIG_HOME="$config_in" /usr/share/quintrel/demo-config.sh \
  >"$work/demo-config.log" 2>&1 || { cat "$work/demo-config.log" >&2; fail "demo-config.sh"; }
http=$(sed -n 's/^"HTTP"="\(.*\)"$/\1/p' "$root$config_in/Quintrel/HKEY_LOCAL_MACHINE.reg")
[ -n "$http" ] || fail "demo-config.sh stored no HTTP port"
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$http") 2>/dev/null; }
# shellcheck disable=SC2086 # the launcher's command line, split as a launcher splits it
inside env -u QT_QPA_PLATFORM HOME="$check_home" XDG_CONFIG_HOME="$config_in" DISPLAY="$DISPLAY" \
  $exec_line >"$work/run.log" 2>&1 &
pid=$!
win=
for _ in $(seq 1 300); do
  win=$(xdotool search --all --name '^Quintrel$' 2>/dev/null | while read -r w; do
          xprop -id "$w" WM_CLASS 2>/dev/null | grep -q "\"$wmclass\"" && echo "$w"
        done | head -n 1 || true)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$win" ] || { cat "$work/run.log" >&2; fail "no window titled Quintrel with class $wmclass appeared"; }
step "window $win titled Quintrel, $(xprop -id "$win" WM_CLASS)"
# "Iniciar" and "Parar" where the window has them: the demo server starts, then ends.
listening && fail "something listens on the demo's HTTP port $http already"
xdotool mousemove --window "$win" 85 280 click 1
for _ in $(seq 1 300); do listening && break; sleep 0.1; done
listening || fail "Iniciar did not start the demo server on port $http"
step "Iniciar: the demo server listens on 127.0.0.1:$http"
xdotool mousemove --window "$win" 160 280 click 1
for _ in $(seq 1 300); do listening || break; sleep 0.1; done
listening && fail "Parar did not stop the demo server"
step "Parar: the demo server has ended"
# Closed as with the close box: the window manager asks the window to close.
wmctrl -i -c "$win"
for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    echo "  window $w: $(xdotool getwindowname "$w" 2>/dev/null) $(xprop -id "$w" WM_CLASS 2>/dev/null)" >&2
  done
  cat "$work/run.log" >&2
  [ -n "${QUINTREL_CHECK_SHOT:-}" ] && import -window root "$QUINTREL_CHECK_SHOT"
  fail "the program did not end when its window was closed"
fi
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { cat "$work/run.log" >&2; fail "the program ended with exit code $status"; }
step "closed with exit code 0"

step "removing with apt-get purge quintrel"
inside env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quintrel >"$work/remove.log" 2>&1 ||
  { cat "$work/remove.log" >&2; fail "apt-get purge"; }
for f in "${files[@]}" /usr/share/quintrel; do
  [ ! -e "$root$f" ] || fail "$f is left after the purge"
done
! installed || fail "dpkg still knows quintrel"
step "removed; no file of the package is left"
[ -z "$session" ] || { "$here/tools/xsession.sh" stop "$session"; session=; }
remove_root "$root" || fail "could not remove the first fresh system"
root=

[ -n "$commands" ] && run_commands
echo "package-check: OK"
