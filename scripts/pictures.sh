#!/bin/bash
# Makes every picture the README and docs/ show, from the program itself:
#   show-sheet.png   one frame per scene of a render, found by e2e_frames
#   preview.gif      a few seconds of the same render (scripts/preview.sh)
#   media-sheet.png  the media tool's pictures (tools/media/contact-sheet.sh)
#   web-start.png    the page's start screen in Chromium (scripts/pictures.js)
#   web-show.png     the page in Chromium during the show's still
# The render and the sheets are the same bytes from the same commit; the
# page's two are Chromium's pixels of a fixed moment.
#   pictures.sh BUILD_DIR OUT_DIR      (BUILD_DIR after make build and make web)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
media="$build/tools/media/work"
frames="$build/tests/e2e/e2e_frames"
for need in "$build/strikk-render" "$frames" "$media/title.bmp" "$build/web/strikk.wasm"; do
  [ -e "$need" ] || { echo "pictures: no $need; run make build and make web first" >&2; exit 1; }
done
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT INT TERM
# PNGs without the dates ImageMagick writes by default, so that the same pixels give the same bytes
stable=(-strip -define png:exclude-chunks=date,time)

# one render of one cycle for the sheet and the preview
(cd "$build" && ./strikk-render "$tmp/show.mkv" >/dev/null)

# every frame at 60 a second, labelled against the media pictures; the middle frame of each label
ffmpeg -v error -nostdin -i "$tmp/show.mkv" -vf fps=60 -f rawvideo -pix_fmt rgb24 - >"$tmp/frames.rgb"
count=$(($(stat -c %s "$tmp/frames.rgb") / (640 * 480 * 3)))
awk -v n="$count" 'BEGIN { for (i = 0; i < n; ++i) printf "%.3f\n", i / 60 }' >"$tmp/times"
mkdir "$tmp/keep"
"$frames" classify "$media" "$tmp/times" "$tmp/keep" <"$tmp/frames.rgb" >"$tmp/labels.txt"

# caption | labels of the scene, the first one present wins
scenes=("title|TITLE" "walk|WALK" "slide and rise|SLIDE RISE" "noise|NOISE" "pan|PAN"
        "still|ZOOM" "chase|CHASE SHAKE" "shake|SHAKE" "end|END")
tiles=()
n=0
for entry in "${scenes[@]}"; do
  IFS='|' read -r caption labels <<<"$entry"
  index=""
  for label in $labels; do
    index="$(awk -v l="$label" '$3 == l { i[n++] = $1 } END { if (n) print i[int(n / 2)] }' "$tmp/labels.txt")"
    [ -n "$index" ] && break
  done
  [ -n "$index" ] || { echo "pictures: no $caption frame in the render" >&2; exit 1; }
  dd if="$tmp/frames.rgb" of="$tmp/$n.rgb" bs=921600 skip="$index" count=1 status=none
  convert -size 640x480 -depth 8 "rgb:$tmp/$n.rgb" "$tmp/$n.png"
  tiles+=(-label "$caption" "$tmp/$n.png")
  n=$((n + 1))
done
rm "$tmp/frames.rgb"
montage "${tiles[@]}" -tile 3x3 -geometry 320x240+4+4 -background '#202020' -fill white \
  -font DejaVu-Sans -pointsize 16 "$tmp/sheet.png"
# a 256-colour palette keeps the picture small enough for the repository
convert "$tmp/sheet.png" -dither FloydSteinberg -colors 256 "${stable[@]}" "PNG8:$out/show-sheet.png"
echo "pictures: $out/show-sheet.png"

"$here/scripts/preview.sh" "$build" "$out/preview.gif" "$tmp/show.mkv"

"$here/tools/media/contact-sheet.sh" "$media" "$tmp/media-sheet.png"
convert "$tmp/media-sheet.png" "${stable[@]}" "$out/media-sheet.png"
echo "pictures: $out/media-sheet.png"

# the page from a local server, its sound into a null sink of its own so that no note shows
mkdir "$tmp/web"
"$here/tests/web/stage.sh" "$tmp/stage" node "$here/scripts/pictures.js" "$build/web" "$tmp/web"
cp "$tmp/web/web-start.png" "$out/web-start.png"
convert "$tmp/web/web-show.png" -dither FloydSteinberg -colors 256 "${stable[@]}" "PNG8:$out/web-show.png"
echo "pictures: $out/web-start.png, $out/web-show.png"
