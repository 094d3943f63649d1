#!/bin/sh
# Makes the README's animated preview from a render of the show: the walk,
# the slide and rise, the noise, the flight and the still, as a GIF; VIDEO is a render
# of one cycle to take it from (else one is made).
#   preview.sh BUILD_DIR OUTPUT.gif [VIDEO]
set -eu
build="$1" out="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT INT TERM
video="${3:-}"
if [ -z "$video" ]; then
  video="$tmp/show.mkv"
  (cd "$build" && ./strikk-render "$video")
fi
ffmpeg -v error -nostdin -ss 7.25 -t 3.6 -i "$video" \
  -vf "fps=20,scale=320:-1:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:bayer_scale=4" \
  -fflags +bitexact -y "$tmp/preview.gif"
mv "$tmp/preview.gif" "$out"
echo "preview: $out, $(wc -c <"$out") bytes"
