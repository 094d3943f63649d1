#!/bin/sh
# Makes the README's animated preview from a render of the show: the walk,
# the slide and rise, the noise and the flight, as a GIF.
#   preview.sh BUILD_DIR OUTPUT.gif
set -eu
build="$1" out="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT INT TERM
(cd "$build" && ./strikk-render "$tmp/show.mkv")
ffmpeg -v error -nostdin -ss 7.25 -t 3.6 -i "$tmp/show.mkv" \
  -vf "fps=20,scale=320:-1:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:bayer_scale=4" \
  -fflags +bitexact -y "$tmp/preview.gif"
mv "$tmp/preview.gif" "$out"
echo "preview: $out, $(wc -c <"$out") bytes"
