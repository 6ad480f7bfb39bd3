#!/usr/bin/env bash
# Makes a small courseware package with media overlays, with the ffmpeg tool:
#   <out>/course/template.html, plugins/index.json and the overlay files.
set -euo pipefail
out=$1
course="$out/course"
rm -rf "$course"
mkdir -p "$course/plugins" "$course/data/pres" "$course/data/media"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Two page videos of plain colours with sound, and a long small one.
for c in red:0xFF0000 blue:0x0000FF; do
  name=${c%%:*}; colour=${c#*:}
  ff -f lavfi -i "color=c=$colour:size=160x120:rate=25:duration=3" \
     -f lavfi -i "sine=frequency=440:duration=3:sample_rate=48000" \
     -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "$course/data/pres/$name.mp4"
done
ff -f lavfi -i "color=c=0x00FF00:size=64x48:rate=10:duration=12" \
   -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$course/data/media/long.mp4"
# A picture and an animated picture.
ff -f lavfi -i "color=c=0xFFFF00:size=40x30" -frames:v 1 "$course/data/media/pic.png"
ff -f lavfi -i "testsrc=size=48x32:rate=5:duration=1" "$course/data/media/anim.gif"

printf '<!doctype html><html><body>courseware</body></html>\n' > "$course/template.html"
cat > "$course/plugins/index.json" <<'JSON'
{"data":[
 {"page":1,"frame":0,"data":[
   {"x":0,"y":0,"w":5000,"h":5000,"id":"v_red","data":"/data/pres/red.mp4","type":0},
   {"x":5000,"y":0,"w":5000,"h":5000,"id":"v_blue","data":"/data/pres/blue.mp4","type":0}]},
 {"page":2,"frame":0,"data":[
   {"x":1000,"y":1000,"w":2000,"h":2000,"id":"pic","data":"/data/media/pic.png","type":1}]},
 {"page":2,"frame":0,"data":[
   {"x":5000,"y":5000,"w":2000,"h":2000,"id":"gif","data":"/data/media/anim.gif","type":2}]},
 {"page":3,"frame":1,"data":[
   {"x":0,"y":0,"w":10000,"h":10000,"id":"long","data":"/data/media/long.mp4","type":0},
   {"x":0,"y":0,"w":100,"h":100,"id":"odd","data":"/data/media/pic.png","type":7}]}
]}
JSON
touch "$out/done.stamp"
