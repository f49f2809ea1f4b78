#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks what an operator's
# desktop reads: the launcher (desktop-file-validate), the AppStream file
# (appstreamcli validate --no-net), the icons in the hicolor theme at their sizes,
# and that the launcher, the AppStream file and the icons name one another.
#   check_install.sh <source-dir> <build-dir> <project-version>
set -euo pipefail
source=$1
build=$2
version=$3
id=org.example.Quintrel
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share
desktop=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml

[ -x "$prefix/bin/quintrel" ] || fail "no bin/quintrel"
[ -x "$prefix/bin/quintrel-keeper" ] || fail "no bin/quintrel-keeper, which keeps the server going after the program"
[ -f "$desktop" ] || fail "no launcher $desktop"
[ -f "$metainfo" ] || fail "no AppStream file $metainfo"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"

for n in 32 48 64 128 256; do
  png=$share/icons/hicolor/${n}x$n/apps/$id.png
  [ -f "$png" ] || fail "no ${n}x$n icon"
  got=$(identify -format '%wx%h' "$png")
  [ "$got" = "${n}x$n" ] || fail "the ${n}x$n icon is $got"
done
# The 32 x 32 one is the program icon itself, pixel for pixel.
differ=$(compare -metric AE "ico:$source/resources/mainicon.ico" \
  "$share/icons/hicolor/32x32/apps/$id.png" null: 2>&1) || true
[ "$differ" = 0 ] || fail "the 32x32 icon differs from mainicon.ico in $differ pixels (resources/icons/render.sh)"
svg=$share/icons/hicolor/scalable/apps/$id.svg
[ -f "$svg" ] || fail "no scalable icon"
grep -q '<svg' "$svg" || fail "the scalable icon is not an SVG"

[ "$(sed -n 's/^Icon=//p' "$desktop")" = "$id" ] || fail "the launcher does not name the icon $id"
[ "$(sed -n 's/^Exec=//p' "$desktop")" = quintrel ] || fail "the launcher does not run quintrel"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the AppStream file does not name the launcher"
grep -q "<release version=\"$version\"" "$metainfo" ||
  fail "the AppStream file has no release $version"
[ -x "$share/quintrel/demo-config.sh" ] || fail "no demo-config.sh"
[ -x "$share/quintrel/demo-server/quintrel-demo-server.py" ] || fail "no demo server"
echo "installed files in place and valid"
