#!/bin/sh
# Rebuilds the program's pictures from motif.svg: the two icons, the two tray
# images and the about picture (the maker's emblem). Needs ImageMagick and
# python3; run it from anywhere, it writes next to itself.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The motif at 32 x 32 without smoothing, so that every pixel is one of its inks.
convert -background none +antialias "$here/motif.svg" -depth 8 "rgba:$tmp/motif32.rgba"
python3 "$here/make-icons.py" "$tmp/motif32.rgba" "$here"

# The emblem: the motif in a ring above the maker's name, as a baseline colour
# JPEG of 357 x 525 (the about page stretches it into 171 x 234).
convert -background none -density 600 "$here/motif.svg" -resize 200x200 "$tmp/motif200.png"
convert -size 357x525 gradient:'#20305a'-'#0a1020' \
  \( -size 300x300 xc:none -fill none -stroke '#FFD800' -strokewidth 6 -draw 'circle 150,150 150,8' \) \
  -gravity north -geometry +0+40 -composite \
  "$tmp/motif200.png" -gravity north -geometry +0+90 -composite \
  -stroke none -font DejaVu-Sans-Bold -pointsize 36 -fill '#FFD800' \
  -annotate +0+366 'EQUIPE' -annotate +0+410 'QUINTREL' \
  -font DejaVu-Sans -pointsize 17 -fill '#c8d0e0' -annotate +0+468 'ferramentas para servidores' \
  -strip -interlace none -sampling-factor 2x2 -quality 90 "JPEG:$here/about.jpg"
