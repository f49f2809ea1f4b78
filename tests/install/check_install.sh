#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks what an operator's
# desktop reads: the launcher (desktop-file-validate), the AppStream file
# (appstreamcli validate --no-net), the icons in the hicolor theme at their sizes,
# that the launcher, the AppStream file and the icons name one another, and the
# copyright, changelog and manual pages that a Debian package must have.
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

# What Debian's policy asks of every package: the copyright in the machine-readable
# format, carrying the licence, and the changelog of this version; with the manual
# pages gzip -9n, without the file's name and time in the header (bytes 3 to 7 zero,
# 8 the best compression), so that the same tree gives the same bytes.
doc=$share/doc/quintrel
[ -f "$doc/copyright" ] || fail "no $doc/copyright"
[ "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: GPL-3+' "$doc/copyright" || fail "the copyright file does not carry GPL-3+"
for gz in "$doc/changelog.Debian.gz" "$share/man/man1/quintrel.1.gz" "$share/man/man1/quintrel-keeper.1.gz"; do
  [ -f "$gz" ] || fail "no $gz"
  gzip -t "$gz" || fail "$gz is not gzip"
  [ "$(od -An -tx1 -j3 -N6 "$gz" | tr -d ' \n')" = 000000000002 ] ||
    fail "$gz was not made with gzip -9n (header $(od -An -tx1 -N10 "$gz"))"
done
first=$(gzip -dc "$doc/changelog.Debian.gz" | head -n 1)
[[ "$first" == "quintrel ($version-"[0-9]*") "* ]] || fail "the changelog's first entry is \"$first\", not of $version"
gzip -dc "$share/man/man1/quintrel.1.gz" | grep -q "^\.TH QUINTREL 1 .*\"Quintrel $version\"" ||
  fail "the manual page is not of $version"
echo "installed files in place and valid"
