#!/usr/bin/env bash
# Makes the small media files the media tests play, with the ffmpeg tool.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

# 2 s, 25 fps, 320x240 with a 48 kHz stereo tone.
ff -f lavfi -i testsrc=duration=2:size=320x240:rate=25 -f lavfi -i sine=frequency=440:duration=2:sample_rate=48000 \
   -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 96k -shortest h264_aac.mp4
# 20 s of the same kind, small: long enough that a paused, sought and resumed
# playback is still running when the test stops it, however busy the machine.
ff -f lavfi -i testsrc=duration=20:size=160x120:rate=25 -f lavfi -i sine=frequency=440:duration=20:sample_rate=48000 \
   -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 64k -shortest long_h264_aac.mp4
# 1 s VP9 with Opus in WebM.
ff -f lavfi -i testsrc2=duration=1:size=160x120:rate=25 -f lavfi -i sine=frequency=660:duration=1 \
   -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 200k -c:a libopus -shortest vp9_opus.webm
# Pictures only.
ff -f lavfi -i testsrc=duration=1:size=160x120:rate=25 -c:v libx264 -preset ultrafast -pix_fmt yuv420p video_only.mp4
# Sound only: 1 s, 22.05 kHz mono.
ff -f lavfi -i sine=frequency=330:duration=1:sample_rate=22050 -c:a aac audio_only.m4a
# Not a media file at all, and a cut-off one.
printf 'this is not a media file\n%.0s' {1..64} > broken.mp4
head -c 3000 h264_aac.mp4 > truncated.mp4

# Sound whose layout and rate change mid-stream: 1 s of 44.1 kHz stereo, then
# 1 s of 22.05 kHz mono, one mp3 stream.
ff -f lavfi -i sine=frequency=440:duration=1:sample_rate=44100 -ac 2 -c:a libmp3lame -write_xing 0 -id3v2_version 0 part_stereo.mp3
ff -f lavfi -i sine=frequency=330:duration=1:sample_rate=22050 -ac 1 -c:a libmp3lame -write_xing 0 -id3v2_version 0 part_mono.mp3
cat part_stereo.mp3 part_mono.mp3 > layout_change.mp3
rm -f part_stereo.mp3 part_mono.mp3
# A file that opens but holds no media data: the header of an mp4 without
# anything after it.
ff -i h264_aac.mp4 -c copy -movflags +faststart faststart.mp4
atom_end() { # end offset of the first top-level atom named $2 in $1
  local f=$1 name=$2 off=0 size type total
  total=$(stat -c %s "$f")
  while [ "$off" -lt "$total" ]; do
    size=$(od -An -tu1 -j "$off" -N4 "$f" | awk '{print ($1*16777216)+($2*65536)+($3*256)+$4}')
    type=$(dd if="$f" bs=1 skip=$((off + 4)) count=4 status=none)
    off=$((off + size))
    if [ "$type" = "$name" ]; then echo "$off"; return; fi
    [ "$size" -gt 0 ] || return 1
  done
  return 1
}
head -c "$(atom_end faststart.mp4 moov)" faststart.mp4 > header_only.mp4
rm -f faststart.mp4

# One picture larger than the first-frame capture decodes (5000 x 4000).
ff -f lavfi -i color=c=blue:size=5000x4000:rate=1:duration=1 -frames:v 1 -c:v mjpeg -pix_fmt yuvj420p huge.avi

# One red picture in several pixel formats.
red="color=c=0xFF0000:size=64x48:rate=5:duration=0.4"
ff -f lavfi -i "$red" -c:v libx264 -preset ultrafast -pix_fmt yuv444p red_yuv444p.mkv
ff -f lavfi -i "$red" -c:v libx264 -preset ultrafast -pix_fmt yuv422p red_yuv422p.mkv
ff -f lavfi -i "$red" -c:v ffv1 -pix_fmt bgr0 red_bgr0.mkv
ff -f lavfi -i "$red" -c:v ffv1 -pix_fmt gray red_gray.mkv
ff -f lavfi -i "color=c=0xFF000080:size=64x48:rate=5:duration=0.4,format=bgra" -c:v ffv1 -pix_fmt bgra red_half_alpha.mkv
ff -f lavfi -i "$red" -c:v mjpeg -pix_fmt yuvj420p -q:v 2 red_yuvj420p.avi
ff -f lavfi -i "$red" -c:v ffv1 -pix_fmt yuv420p10le red_yuv420p10.mkv
ff -f lavfi -i "color=c=0xFF0000:size=34x18:rate=5:duration=0.4,format=yuv420p,crop=33:17:0:0:exact=1" -c:v ffv1 red_odd.mkv
# A red first picture before blue ones, coded with pictures out of their
# shown order (B-frames), in a container with a header, in one without
# (MPEG-TS) and as a bare stream.
ff -f lavfi -i "color=c=0x0000FF:size=64x48:rate=25:duration=1,drawbox=x=0:y=0:w=64:h=48:color=0xFF0000:t=fill:enable='eq(n,0)'" \
   -c:v libx264 -preset medium -bf 3 -pix_fmt yuv420p red_first.mp4
ff -i red_first.mp4 -c copy red_first.ts
ff -i red_first.mp4 -c copy -bsf:v h264_mp4toannexb -f h264 red_first.h264
# Red pictures whose first one is damaged beyond decoding (its bytes
# zeroed): the second one is the first there is.
ff -f lavfi -i "$red" -c:v mjpeg -pix_fmt yuvj420p -q:v 2 red_first_damaged.avi
first=$(LC_ALL=C grep -obUaP '\xff\xd8\xff' red_first_damaged.avi | head -1 | cut -d: -f1)
head -c 200 /dev/zero | dd of=red_first_damaged.avi bs=1 seek="$first" conv=notrunc status=none
# Pictures and sound with a subtitle stream beside them.
printf '1\n00:00:00,000 --> 00:00:01,000\nhello\n' > sub.srt
ff -i h264_aac.mp4 -i sub.srt -map 0 -map 1 -c:v copy -c:a copy -c:s srt with_subtitle.mkv
rm -f sub.srt
touch done.stamp
