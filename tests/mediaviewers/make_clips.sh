#!/usr/bin/env bash
# Makes the clips the video viewer tests play, with the ffmpeg tool.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# Two clips of a playlist: 3 s and 20 s, small pictures with a tone.
ff -f lavfi -i testsrc=duration=3:size=160x120:rate=25 -f lavfi -i sine=frequency=440:duration=3:sample_rate=48000 \
   -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k -shortest clip_one.mp4
ff -f lavfi -i testsrc2=duration=20:size=160x120:rate=25 -f lavfi -i sine=frequency=660:duration=20:sample_rate=48000 \
   -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k -shortest clip_two.mp4
# A raw H.264 stream: plays, but its container gives no duration.
ff -f lavfi -i testsrc=duration=4:size=160x120:rate=25 -c:v libx264 -preset ultrafast -pix_fmt yuv420p no_duration.h264
touch done.stamp
