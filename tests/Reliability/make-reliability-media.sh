#!/usr/bin/env bash
# Makes the tiny videos that the reliability suites start from, with ffmpeg, into the folder
# given: the sound bases from which the hostile variants are cut (HostileMedia.h), one-frame
# videos, and the load's small file. Idempotent: files already there are kept; each is written
# under a temporary name and moved into place.
set -euo pipefail
out=${1:?usage: make-reliability-media.sh FOLDER}
mkdir -p "$out"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)

make() {  # make NAME ARGS... : ffmpeg ARGS... into NAME
  local name=$1; shift
  [ -s "$out/$name" ] && return 0
  local tmp="$out/.tmp.$$.$name"
  "${ff[@]}" "$@" "$tmp"
  mv -f "$tmp" "$out/$name"
}

video=testsrc2=size=64x36:rate=10:duration=2
sound=sine=frequency=440:sample_rate=22050:duration=2
# The bases: an MP4 with its index first, a Matroska file and an MPEG transport stream.
make base.mp4 -f lavfi -i "$video" -f lavfi -i "$sound" -c:v libx264 -preset ultrafast -bf 0 \
  -g 5 -pix_fmt yuv420p -c:a aac -b:a 32k -shortest -movflags +faststart -f mp4
make base.mkv -f lavfi -i "$video" -f lavfi -i "$sound" -c:v libvpx -b:v 100k -g 5 \
  -c:a libvorbis -shortest -f matroska
make base.ts -f lavfi -i "$video" -f lavfi -i "$sound" -c:v mpeg2video -g 5 -c:a mp2 -b:a 64k \
  -shortest -f mpegts
# Motion JPEG, whose every frame states its picture size (HostileMedia.h enlarges it).
make mjpeg.avi -f lavfi -i "$video" -c:v mjpeg -q:v 10 -f avi
# One frame only.
make one-frame.mp4 -f lavfi -i "$video" -frames:v 1 -c:v libx264 -pix_fmt yuv420p -f mp4
make one-frame.mkv -f lavfi -i "$video" -frames:v 1 -c:v mjpeg -f matroska
# The load's file: one second, as small as a video gets.
make load.mp4 -f lavfi -i testsrc2=size=32x18:rate=5:duration=1 -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -f mp4
# Long enough that a storyboard of many cells is still being made when a test stops the importer.
make long.mp4 -f lavfi -i testsrc2=size=640x360:rate=25:duration=60 -c:v libx264 -preset ultrafast \
  -g 250 -pix_fmt yuv420p -f mp4
# Text that no importer reads as a video.
[ -s "$out/notes.mp4" ] || { echo "not a video" >"$out/.tmp.$$.notes.mp4" && mv -f "$out/.tmp.$$.notes.mp4" "$out/notes.mp4"; }
# The load's long form (REELKEEP_LOAD_FULL): a file at the size of real videos, made only then.
if [ -n "${REELKEEP_LOAD_FULL:-}" ]; then
  make load-full.mp4 -f lavfi -i testsrc2=size=1280x720:rate=25:duration=30 \
    -f lavfi -i sine=frequency=440:duration=30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -c:a aac -shortest -f mp4
fi
