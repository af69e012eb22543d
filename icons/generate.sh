#!/bin/sh
# Regenerates the icons from their drawing (ImageMagick 6). The .rgba files are the 32 x 32
# pictures built into the program: the window icon and the tray icon.
set -eu
cd "$(dirname "$0")"
convert -size 512x512 xc:none \
  -fill white -stroke '#d6e2f5' -strokewidth 6 -draw "roundrectangle 24,24 488,488 110,110" \
  -fill '#1f6fe5' -stroke none -draw "circle 256,256 256,118" \
  -fill white -draw "path 'M 168,290 C 200,230 240,230 256,262 C 272,294 312,294 344,234 L 344,276 C 312,336 272,336 256,304 C 240,272 200,272 168,332 Z'" \
  -fill white -draw "roundrectangle 240,150 272,226 12,12" \
  app-512.png
convert -size 512x512 xc:none \
  -fill '#eef4fb' -stroke '#c9d8ec' -strokewidth 8 -draw "roundrectangle 20,20 492,492 96,96" \
  -fill none -stroke '#1f6fe5' -strokewidth 50 -draw "stroke-linecap round path 'M 256,106 A 150,150 0 1 1 106,256'" \
  -fill none -stroke '#14b8a6' -strokewidth 50 -draw "stroke-linecap round path 'M 106,256 A 110,110 0 0 1 326,256 A 70,70 0 0 1 256,326'" \
  tray-512.png
convert app-512.png -resize 32x32 32x32.png
convert app-512.png -resize 128x128 128x128.png
convert app-512.png -resize 256x256 128x128@2x.png
# The installed icon in the hicolor theme's sizes, named after the application's identifier.
for size in 16 22 24 32 48 64 128 256 512; do
  mkdir -p hicolor/${size}x${size}/apps
  convert app-512.png -resize ${size}x${size} -strip PNG32:hicolor/${size}x${size}/apps/com.quenvara.monitor.png
done
convert app-512.png -define icon:auto-resize=256,128,64,48,32,16 icon.ico
convert app-512.png -resize 32x32 -depth 8 rgba:window-icon-32.rgba
convert tray-512.png -resize 32x32 -depth 8 rgba:tray-icon-32.rgba
# icon.icns: the 128 and 256 pixel PNGs in an ICNS container ('ic07', 'ic08').
python3 - <<'PY'
import struct
entries = [(b'ic07', open('128x128.png', 'rb').read()), (b'ic08', open('128x128@2x.png', 'rb').read())]
body = b''.join(t + struct.pack('>I', len(d) + 8) + d for t, d in entries)
open('icon.icns', 'wb').write(b'icns' + struct.pack('>I', len(body) + 8) + body)
PY
rm -f tray-32.png
