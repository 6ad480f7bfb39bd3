#!/bin/sh
# Makes the demo courseware package of the local school services:
#   <out>/demo/      the unpacked package
#   <out>/demo.zip   the same, zipped (what lessons download)
# Usage: make-demo-courseware.sh <program html folder> <out folder>
# Needs ffmpeg (test sources make every picture, clip and sound) and zip.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 <html folder> <out folder>" >&2
  exit 2
fi
html=$1
out=$2
src=$(cd "$(dirname "$0")/democourseware" && pwd)
pkg=$out/demo

rm -rf "$pkg" "$out/demo.zip"
mkdir -p "$pkg/plugins" "$pkg/data/pres"

ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Page media: a video with its sound beside it, and a page audio.
ff -f lavfi -i testsrc=duration=3:size=320x240:rate=25 -f lavfi -i sine=frequency=440:duration=3 \
   -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -pix_fmt yuv420p -c:a libopus -b:a 48k \
   -shortest "$pkg/data/pres/clip1.mp4"
ff -f lavfi -i sine=frequency=440:duration=3 -c:a libmp3lame -b:a 64k "$pkg/data/pres/clip1.mp3"
ff -f lavfi -i sine=frequency=660:duration=3 -c:a libmp3lame -b:a 64k "$pkg/data/pres/song1.mp3"

# Overlays: a picture, an animated picture and a video with its sound.
ff -f lavfi -i testsrc2=size=240x320:rate=1 -frames:v 1 "$pkg/plugins/apple.png"
ff -f lavfi -i testsrc=duration=1:size=160x160:rate=10 -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" \
   -loop 0 "$pkg/plugins/stars.gif"
ff -f lavfi -i smptebars=duration=3:size=320x320:rate=25 -f lavfi -i sine=frequency=330:duration=3 \
   -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -pix_fmt yuv420p -c:a libopus -b:a 48k \
   -shortest "$pkg/plugins/bounce.mp4"
ff -f lavfi -i sine=frequency=330:duration=3 -c:a libmp3lame -b:a 64k "$pkg/plugins/bounce.mp3"

cp "$src/template.html" "$pkg/template.html"
cp "$src/index.json" "$pkg/plugins/index.json"
cp "$html/qwebchannel.js" "$html/zmcourseware.js" "$pkg/"

(cd "$pkg" && zip -q -r -X ../demo.zip .)
