#!/usr/bin/env bash
# Makes the small videos that the importer tests read, with ffmpeg, into the folder given.
# Idempotent: files already there are kept; each is written under a temporary name and moved
# into place, so tests running side by side never see half a file.
set -euo pipefail
out=${1:?usage: make-test-media.sh FOLDER}
mkdir -p "$out"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

make() {  # make NAME ARGS... : ffmpeg ARGS... into NAME
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  local tmp="$out/.tmp.$$.$name"
  "${ff[@]}" "$@" "$tmp"
  mv -f "$tmp" "$out/$name"
}

make h264-aac.mp4 -f lavfi -i testsrc2=size=640x360:rate=25:duration=4 \
  -f lavfi -i sine=frequency=440:duration=4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a aac -b:a 64k -shortest
make vp9-opus.webm -f lavfi -i testsrc=size=320x240:rate=30000/1001:duration=3 \
  -f lavfi -i sine=frequency=880:duration=3 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 \
  -b:v 200k -c:a libopus -shortest
make grey.mp4 -f lavfi -i color=c=0xE0E0E0:size=320x180:rate=25:duration=3 -c:v libx264 \
  -preset ultrafast -pix_fmt yuv420p
# Red for its first 1.2 seconds, then blue: which frame lands in which cell shows.
make red-then-blue.mp4 -f lavfi -i color=c=red:size=320x180:rate=25:duration=1.2 \
  -f lavfi -i color=c=blue:size=320x180:rate=25:duration=1.8 \
  -filter_complex '[0:v][1:v]concat=n=2:v=1:a=0' -c:v libx264 -preset ultrafast -pix_fmt yuv420p
make audio-only.m4a -f lavfi -i sine=frequency=660:duration=3 -c:a aac -b:a 64k

# Marked corners show where a picture's corners went: grey, a red patch in the top-left corner
# and a blue one in the top-right, each a quarter of the width and a third of the height.
marks() {  # marks WIDTH HEIGHT
  local w=$1 h=$2
  echo "color=c=0x808080:size=${w}x${h}:rate=25:duration=2,drawbox=x=0:y=0:w=$((w / 4)):h=$((h / 3)):color=red:t=fill,drawbox=x=$((w - w / 4)):y=0:w=$((w / 4)):h=$((h / 3)):color=blue:t=fill"
}
make marked.mp4 -f lavfi -i "$(marks 320 180)" -c:v libx264 -preset ultrafast -pix_fmt yuv420p
# Anamorphic: 800 x 640 stored, sample aspect 64:45, shown as 1137 x 640.
make anamorphic.mp4 -f lavfi -i "$(marks 800 640),setsar=64/45" -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p

# The same frames with a display matrix, as phones write it in the track header: turned a
# quarter clockwise, half, a quarter anticlockwise, or mirrored left to right.
with_matrix() {  # with_matrix NAME KIND
  local name=$1 kind=$2
  [ -s "$out/$name" ] && return 0
  python3 - "$out/marked.mp4" "$out/.tmp.$$.$name" "$kind" <<'PY'
import struct, sys
source, target, kind = sys.argv[1:4]
data = bytearray(open(source, 'rb').read())
at = data.find(b'tkhd')
version = data[at + 4]
matrix = at + 8 + (20 if version == 0 else 32) + 16
w = struct.unpack('>I', data[matrix + 36:matrix + 40])[0] >> 16
h = struct.unpack('>I', data[matrix + 40:matrix + 44])[0] >> 16
one = 1 << 16
# a b u / c d v / x y w: a point (x, y) is shown at (a x + c y + tx, b x + d y + ty).
a, b, c, d, tx, ty = {
    'clockwise': (0, one, -one, 0, h * one, 0),
    'half': (-one, 0, 0, -one, w * one, h * one),
    'anticlockwise': (0, -one, one, 0, 0, w * one),
    'mirrored': (-one, 0, 0, one, w * one, 0),
}[kind]
data[matrix:matrix + 36] = struct.pack('>9i', a, b, 0, c, d, 0, tx, ty, 1 << 30)
open(target, 'wb').write(data)
PY
  mv -f "$out/.tmp.$$.$name" "$out/$name"
}
with_matrix marked-clockwise.mp4 clockwise
with_matrix marked-half.mp4 half
with_matrix marked-anticlockwise.mp4 anticlockwise
with_matrix marked-mirrored.mp4 mirrored

name="Ferien am Strand – Übersicht.mp4"
if [ ! -s "$out/$name" ]; then
  cp "$out/h264-aac.mp4" "$out/.tmp.$$"
  mv -f "$out/.tmp.$$" "$out/$name"
fi
if [ ! -s "$out/truncated.mp4" ]; then
  head -c 3000 "$out/h264-aac.mp4" >"$out/.tmp.$$"
  mv -f "$out/.tmp.$$" "$out/truncated.mp4"
fi
# Readable headers, garbage in the middle of the pictures: ffmpeg has much to say about it.
if [ ! -s "$out/damaged.mp4" ]; then
  python3 - "$out/h264-aac.mp4" "$out/.tmp.$$" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
for at in range(len(data) // 4, len(data) * 3 // 4, 997):
    data[at:at + 200] = bytes((j * 37) & 255 for j in range(200))
open(sys.argv[2], 'wb').write(data)
PY
  mv -f "$out/.tmp.$$" "$out/damaged.mp4"
fi
if [ ! -s "$out/text.mp4" ]; then
  printf 'This is a text file, not a video.\n' >"$out/.tmp.$$"
  mv -f "$out/.tmp.$$" "$out/text.mp4"
fi
