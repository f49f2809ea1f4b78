#!/bin/sh
# Renders the program icon for the hicolor theme from the pictures beside it:
# 32 x 32 is the program icon itself (mainicon.ico, 16 colours), the larger sizes
# are smooth renderings of motif.svg, which is also installed as the scalable icon.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick; writes next to itself.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
res=$(dirname "$here")
id=org.example.Quintrel

mkdir -p "$here/hicolor/32x32/apps"
convert "ico:$res/mainicon.ico" -strip "png32:$here/hicolor/32x32/apps/$id.png"
for n in 48 64 128 256; do
  mkdir -p "$here/hicolor/${n}x$n/apps"
  rsvg-convert -w "$n" -h "$n" "$res/motif.svg" -o "$here/hicolor/${n}x$n/apps/$id.tmp.png"
  # Stripped of dates and text chunks, so a re-render of the same motif is the same file.
  convert "$here/hicolor/${n}x$n/apps/$id.tmp.png" -strip "png32:$here/hicolor/${n}x$n/apps/$id.png"
  rm -f "$here/hicolor/${n}x$n/apps/$id.tmp.png"
done
