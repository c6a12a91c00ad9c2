#!/usr/bin/env bash
# Draws the program's icon (two sheets, the front one with a play mark: a copy that runs) and
# writes it as src/app/resources/mt5_slave.ico with 16 to 256 pixel images. The .ico is kept in
# the repository; run this after changing the drawing. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
blue='#1f5fa8'
png() { convert "$@" -depth 8 -strip -define png:exclude-chunks=date,time "PNG32:$tmp/$size.png"; }
size=256
png -size 256x256 xc:none -fill "$blue" -draw "roundrectangle 8,8 247,247 44,44" \
    -fill none -stroke white -strokewidth 18 -draw "roundrectangle 56,52 156,164 14,14" \
    -fill white -draw "roundrectangle 100,92 200,204 14,14" \
    -fill "$blue" -stroke none -draw "polygon 126,130 176,148 126,166"
images=()
for size in 16 24 32 48 64 128; do
    convert "$tmp/256.png" -resize "${size}x${size}" -depth 8 -strip "PNG32:$tmp/$size.png"
    images+=("$tmp/$size.png")
done
convert "${images[@]}" "$tmp/256.png" src/app/resources/mt5_slave.ico
echo "src/app/resources/mt5_slave.ico: $(stat -c %s src/app/resources/mt5_slave.ico) bytes"
