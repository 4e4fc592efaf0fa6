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

name="Ferien am Strand – Übersicht.mp4"
if [ ! -s "$out/$name" ]; then
  cp "$out/h264-aac.mp4" "$out/.tmp.$$"
  mv -f "$out/.tmp.$$" "$out/$name"
fi
if [ ! -s "$out/truncated.mp4" ]; then
  head -c 3000 "$out/h264-aac.mp4" >"$out/.tmp.$$"
  mv -f "$out/.tmp.$$" "$out/truncated.mp4"
fi
if [ ! -s "$out/text.mp4" ]; then
  printf 'This is a text file, not a video.\n' >"$out/.tmp.$$"
  mv -f "$out/.tmp.$$" "$out/text.mp4"
fi
