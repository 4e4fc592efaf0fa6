#!/usr/bin/env bash
# Makes the thumbnailer's test media in the folder given: small files made by ffmpeg, each
# written under a temporary name and renamed, so that a stopped run leaves no half file.
set -euo pipefail
dir=$1
mkdir -p "$dir"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
# make NAME ARGS...: ffmpeg ARGS into NAME, unless it is there already.
make() {
    local name=$1
    shift
    [ -s "$dir/$name" ] && return 0
    local tmp="$dir/.tmp.$$.$name"
    ff "$@" "$tmp"
    mv "$tmp" "$dir/$name"
}
x264=(-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25)

# 10 s of colour bars, a key frame every second.
make plain.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=10 "${x264[@]}"
# A phone video: the same frames with a display matrix of a quarter turn.
make phone.mp4 -i "$dir/plain.mp4" -c copy -metadata:s:v:0 rotate=90
# Non-square pixels: 800 x 640 at 64:45 shows as 1137 x 640.
make anamorphic.mp4 -f lavfi -i testsrc2=size=800x640:rate=25:duration=3,setsar=64/45 "${x264[@]}"
# Black for the first 4 s, then the bars: the frame at a third is black.
make fade.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=9 -vf fade=in:st=4:d=0.5 \
    "${x264[@]}"
make black.mp4 -f lavfi -i color=c=black:size=320x240:rate=25:duration=3 "${x264[@]}"
# HEVC in MP4 with B-frames: its index times lie a frame or two before the presentation times
# that seeking takes. Key frames every 4 s.
make hevc.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=12 -c:v libx265 -preset ultrafast \
    -x265-params log-level=error:keyint=100:min-keyint=100 -pix_fmt yuv420p -tag:v hvc1
# HDR: the bars in PQ and BT.2020 (100 nits as white), HEVC 10-bit tagged as such.
make hdr.mp4 -f lavfi -i testsrc2=size=320x240:rate=25:duration=3 \
    -vf zscale=tin=bt709:t=smpte2084:min=bt709:m=bt2020nc:pin=bt709:p=bt2020:npl=100,format=yuv420p10le \
    -c:v libx265 -preset ultrafast -tag:v hvc1 \
    -x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc
make sound.m4a -f lavfi -i sine=frequency=440:duration=2 -c:a aac
# Damaged: the first 3,000 bytes of a file whose index lies at its end.
[ -s "$dir/damaged.mp4" ] || head -c 3000 "$dir/plain.mp4" > "$dir/damaged.mp4"
[ -s "$dir/garbage.mp4" ] || head -c 65536 /dev/urandom > "$dir/garbage.mp4"
# A raw stream that states a 20000 x 20000 frame (400 million pixels) and holds a few bytes.
[ -s "$dir/huge.y4m" ] || printf 'YUV4MPEG2 W20000 H20000 F25:1 Ip A1:1 C420jpeg\nFRAME\n0123456789' \
    > "$dir/huge.y4m"
# Just beyond the thumbnailer's own bound (8192 x 4320), within the media layer's.
[ -s "$dir/beyond-8k.y4m" ] || printf 'YUV4MPEG2 W8192 H4400 F25:1 Ip A1:1 C420jpeg\nFRAME\n0123456789' \
    > "$dir/beyond-8k.y4m"
# Names as collections have them: spaces and letters beyond ASCII, and bytes that are not UTF-8.
[ -s "$dir/Ferien am Meer – Ålesund 2015.mp4" ] || cp "$dir/plain.mp4" "$dir/Ferien am Meer – Ålesund 2015.mp4"
[ -s "$dir/$(printf 'caf\xe9 latin1.mp4')" ] || cp "$dir/plain.mp4" "$dir/$(printf 'caf\xe9 latin1.mp4')"
