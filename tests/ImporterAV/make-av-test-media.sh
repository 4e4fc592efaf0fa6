#!/usr/bin/env bash
# Makes the videos that the AV importer's tests read, with ffmpeg (and python3 for the one
# display matrix ffmpeg cannot write), into the folder given. Idempotent: files already there
# are kept; each is written under a temporary name and moved into place, so tests running side
# by side never see half a file.
set -euo pipefail
out=${1:?usage: make-av-test-media.sh FOLDER}
mkdir -p "$out"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
x264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p)

make() {  # make NAME ARGS... : ffmpeg ARGS... into NAME
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  local tmp="$out/.tmp.$$.$name"
  "${ff[@]}" "$@" "$tmp"
  mv -f "$tmp" "$out/$name"
}

# Blue with a red top-left quarter: where the marked corner lands shows a turn or a flip.
make av-marked.mp4 -f lavfi -i "color=c=blue:size=320x180:rate=25:duration=2,drawbox=x=0:y=0:w=160:h=90:color=red:t=fill" \
  "${x264[@]}" -movflags +faststart
for turn in 90 180 270; do
  make "av-rotated-$turn.mp4" -i "$out/av-marked.mp4" -c copy -metadata:s:v:0 "rotate=$turn"
done
# Mirrored left to right: a display matrix of (-1, 0; 0, 1) written into the track header.
if [ ! -s "$out/av-flipped.mp4" ]; then
  python3 - "$out/av-marked.mp4" "$out/.tmp.$$.flipped" <<'PY'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
box = data.find(b'tkhd') - 4
version = data[box + 8]
# After the box header, version and flags, the times, ids and duration, and 16 bytes of layer,
# group, volume and reserved fields.
matrix = box + 8 + 4 + (32 if version == 1 else 20) + 8 + 8
width = struct.unpack('>I', data[matrix + 36:matrix + 40])[0]
struct.pack_into('>9i', data, matrix, -0x10000, 0, 0, 0, 0x10000, 0, width, 0, 0x40000000)
open(sys.argv[2], 'wb').write(data)
PY
  mv -f "$out/.tmp.$$.flipped" "$out/av-flipped.mp4"
fi
# 800 x 640 stored pixels with a sample aspect of 64:45: shown as 1137 x 640.
make av-anamorphic.mp4 -f lavfi -i "testsrc=size=800x640:rate=25:duration=2,setsar=64/45" "${x264[@]}"
# Ten seconds with one key frame, growing brighter with time (grey 16 + 22 t): every cell of a
# storyboard must show another frame, in time order.
make av-ramp-one-key.mp4 -f lavfi -i "color=c=black:size=320x180:rate=25:duration=10,format=gray,geq=lum='16+22*T'" \
  "${x264[@]}" -g 1000
# Forty seconds of 640 x 360 with one key frame: a storyboard of it decodes for a while.
make av-slow-one-key.mp4 -f lavfi -i "testsrc2=size=640x360:rate=25:duration=40" "${x264[@]}" -crf 40 \
  -g 100000
# Two seconds shorter than one group of pictures, growing brighter with time (grey 16 + 90 t):
# transport streams, whose first key frame lies well after zero on their clock, and a raw H.264
# stream, whose packets carry no times and which has no duration.
ramp=(-f lavfi -i "color=c=black:size=320x240:rate=25:duration=2,format=gray,geq=lum='16+90*T'")
make av-short-mpeg2.ts "${ramp[@]}" -c:v mpeg2video -pix_fmt yuv420p -q:v 2 -g 250
make av-short-h264.ts "${ramp[@]}" "${x264[@]}" -g 250
make av-short.h264 "${ramp[@]}" "${x264[@]}" -g 250 -f h264
# 21 seconds, a key frame every second, moov first (so that cutting its data leaves an index).
make av-gop25.mp4 -f lavfi -i "testsrc2=size=320x180:rate=25:duration=21" "${x264[@]}" -g 25 \
  -movflags +faststart
# 21 seconds of pictures that are each a key frame (Motion JPEG), five a second.
make av-mjpeg.mov -f lavfi -i "testsrc2=size=320x180:rate=5:duration=21" -c:v mjpeg -q:v 8
# 90.9 seconds of small video: its whole seconds are 90.
make av-90.9s.mp4 -f lavfi -i "color=c=gray:size=64x36:rate=10:duration=90.9" "${x264[@]}"
# Audio codecs in the media layer's code mapping, each beside a small video track.
for codec in pcm_mulaw pcm_alaw pcm_s16le mp3 ac3; do
  make "av-audio-$codec.mov" -f lavfi -i "color=c=gray:size=64x36:rate=10:duration=1" \
    -f lavfi -i "sine=frequency=440:duration=1" "${x264[@]}" -c:a "$codec" -shortest
done
# Cover art: an audio file whose only picture is an attached one, not a video track.
make av-cover.png -f lavfi -i "color=c=yellow:size=64x64" -frames:v 1
make av-cover-art.mp4 -f lavfi -i "sine=frequency=440:duration=1" -i "$out/av-cover.png" \
  -map 0 -map 1 -c:a aac -c:v png -disposition:v:0 attached_pic
# Ten seconds growing brighter, as a browser or screen recorder writes WebM live: to a pipe,
# so that the container states no duration.
if [ ! -s "$out/av-live-ramp.webm" ]; then
  "${ff[@]}" -f lavfi -i "color=c=black:size=320x180:rate=25:duration=10,format=gray,geq=lum='16+22*T'" \
    -c:v libvpx -b:v 300k -pix_fmt yuv420p -f webm pipe:1 > "$out/.tmp.$$.live.webm"
  mv -f "$out/.tmp.$$.live.webm" "$out/av-live-ramp.webm"
fi
# A Matroska file whose track header says 12 x 10 while its H.264 stream's own header says
# 10 x 12 (what a player shows): the container's PixelWidth and PixelHeight swapped.
if [ ! -s "$out/av-size-disagrees.mkv" ]; then
  "${ff[@]}" -f lavfi -i "testsrc2=size=10x12:rate=5:duration=2" "${x264[@]}" \
    "$out/.tmp.$$.size.mkv"
  python3 - "$out/.tmp.$$.size.mkv" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
# PixelWidth (0xB0) = 10 and PixelHeight (0xBA) = 12, each one byte long.
at = data.find(bytes([0xB0, 0x81, 10, 0xBA, 0x81, 12]))
assert at >= 0, 'no video size in the track header'
data[at + 2], data[at + 5] = 12, 10
open(path, 'wb').write(data)
PY
  mv -f "$out/.tmp.$$.size.mkv" "$out/av-size-disagrees.mkv"
fi
# Ten seconds of 640 x 360 with one key frame, deblocked as encoders usually do (ultrafast
# does not): 160 x 90 cells of it show whether skipping the loop filter is visible.
make av-deblocked-one-key.mp4 -f lavfi -i "testsrc2=size=640x360:rate=25:duration=10" \
  -c:v libx264 -preset veryfast -crf 30 -pix_fmt yuv420p -g 1000
# Frames of 2 MiB and more, which the decoders take from their own buffer pool, in the layouts it
# makes: 8- and 10-bit 4:2:0 (HEVC with open groups of pictures, whose key frames decoded alone
# make libavcodec invent the frames they refer to), 4:2:2, 4:4:4 at an odd size, 4:2:0 at an odd
# size (VP9), Motion JPEG's full-range 4:2:2, a phone's portrait frame turned by its display
# matrix; and raw video, whose decoder keeps libavcodec's own buffers.
pool=(-f lavfi -i "testsrc2=size=1920x1080:rate=12:duration=2")
make av-pool-h264-420.mp4 "${pool[@]}" -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12
make av-pool-hevc-420p10.mp4 "${pool[@]}" -c:v libx265 -preset ultrafast \
  -x265-params log-level=error:keyint=8:min-keyint=8 -pix_fmt yuv420p10le -tag:v hvc1
make av-pool-h264-422.mkv "${pool[@]}" -c:v libx264 -preset veryfast -pix_fmt yuv422p -g 12
make av-pool-h264-444-odd.mkv -f lavfi -i "testsrc2=size=1282x1924:rate=12:duration=1,format=yuv444p,crop=1281:1923:0:0" \
  -c:v libx264 -preset veryfast -pix_fmt yuv444p -g 6
make av-pool-vp9-odd.webm -f lavfi -i "testsrc2=size=1922x1082:rate=12:duration=1,format=yuv444p,crop=1921:1081:0:0" \
  -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -pix_fmt yuv420p -g 6
make av-pool-mjpeg.avi -f lavfi -i "testsrc2=size=1920x1080:rate=12:duration=1" -c:v mjpeg \
  -pix_fmt yuvj422p -q:v 5
make av-pool-phone.mp4 -f lavfi -i "testsrc2=size=1080x1920:rate=30:duration=1" \
  "${x264[@]}" -g 15 -metadata:s:v:0 rotate=90
make av-pool-raw.nut -f lavfi -i "testsrc2=size=1920x1080:rate=12:duration=0.25" -c:v rawvideo \
  -pix_fmt yuv420p
# A transport stream whose picture grows from 1920 x 1080 to 2560 x 1440 and shrinks back (three
# streams joined, as a recorder that changes its resolution writes them).
if [ ! -s "$out/av-pool-sizes.ts" ]; then
  for size in 1920x1080 2560x1440; do
    "${ff[@]}" -f lavfi -i "testsrc2=size=$size:rate=12:duration=1" "${x264[@]}" -g 6 \
      -f mpegts "$out/.tmp.$$.$size.ts"
  done
  cat "$out/.tmp.$$.1920x1080.ts" "$out/.tmp.$$.2560x1440.ts" "$out/.tmp.$$.1920x1080.ts" \
    > "$out/.tmp.$$.sizes.ts"
  rm -f "$out/.tmp.$$.1920x1080.ts" "$out/.tmp.$$.2560x1440.ts"
  mv -f "$out/.tmp.$$.sizes.ts" "$out/av-pool-sizes.ts"
fi
