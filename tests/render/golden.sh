#!/bin/bash
# The golden show: fingerprints of the first two cycles of repeat mode, every
# video frame's 16-bit screen and every 10 ms of sound (strikk-render --hashes),
# kept in the repository so that any change to the show's picture or sound
# shows up there.
#
#   golden.sh check  BUILD_DIR GOLDEN WORK FRAME_HASHES   the test
#   golden.sh update BUILD_DIR GOLDEN WORK                make golden
#
# check renders afresh and compares. On a difference it names the first frame
# or chunk that differs and its time, and writes into WORK the expected and
# the actual frame shown at that instant and their difference as PNG (for a
# chunk also one second of both sounds as WAV). The actual frame comes from a
# video of the new render. The expected one comes from a reference: a video
# whose own fingerprints equal GOLDEN line for line, kept in
# BUILD_DIR/golden-reference. update and every passing check leave one there;
# where none is left (a fresh clone), the commit that last changed GOLDEN is
# built (scripts/build-at.sh) and rendered, and used only if its fingerprints
# equal GOLDEN.
set -uo pipefail
mode="$1" build="$(cd "$2" && pwd)" golden="$3" work="$4" frame_hashes="${5:-}"
here="$(cd "$(dirname "$0")/../.." && pwd)"
reference="$build/golden-reference"
cycles=2
fps=60
mkdir -p "$work" "$reference"

# render DIR ARGS...: the cycles, rendered where DIR's data.wee is
render() {
  local dir="$1"; shift
  (cd "$dir" && ./strikk-render --cycles "$cycles" "$@")
}

# a video and its fingerprints into the reference, from the program in DIR
make_reference() {
  rm -f "$reference/show.mkv" "$reference/hashes.txt"
  render "$1" --hashes "$reference/hashes.new" "$reference/show.mkv" 2>"$reference/render.err" &&
    mv "$reference/hashes.new" "$reference/hashes.txt"
}

reference_good() {
  [ -f "$reference/show.mkv" ] && cmp -s "$reference/hashes.txt" "$golden"
}

if [ "$mode" = update ]; then
  make_reference "$build" || { cat "$reference/render.err" >&2; exit 1; }
  cp "$reference/hashes.txt" "$golden"
  echo "golden: wrote $golden ($(grep -c '^frame' "$golden") frames, $(grep -c '^chunk' "$golden") chunks of sound)"
  exit 0
fi

# --- the check ------------------------------------------------------------------
rm -f "$work"/*.png "$work"/*.wav "$work"/*.rgb
render "$build" --hashes "$work/actual.txt" 2>"$work/render.err" || {
  echo "FAIL the render ended with status $?: $(cat "$work/render.err")"; exit 1; }
if cmp -s "$work/actual.txt" "$golden"; then
  echo "golden: the show is unchanged ($(grep -c '^frame' "$golden") frames, $(grep -c '^chunk' "$golden") chunks)"
  # a reference for the expected pictures of a later failure
  reference_good || make_reference "$build" || echo "golden: no reference kept: $(cat "$reference/render.err")"
  exit 0
fi

# the first difference, and the frame on the screen at its instant
read -r kind index seconds expected_hash actual_hash frame <<<"$(python3 - "$golden" "$work/actual.txt" "$fps" <<'PY'
import sys
want = open(sys.argv[1]).read().split("\n")
got = open(sys.argv[2]).read().split("\n")
fps = int(sys.argv[3])
i = next(i for i in range(max(len(want), len(got)))
         if i >= len(want) or i >= len(got) or want[i] != got[i])
w = want[i].split() if i < len(want) and want[i] else []
g = got[i].split() if i < len(got) and got[i] else []
kind, index, seconds = (w or g)[:3]
ms = round(float(seconds) * 1000)
frame = index if kind == "frame" else str(ms * fps // 1000)
print(kind, index, seconds, w[3] if w else "(none)", g[3] if g else "(none)", frame)
PY
)"
echo "FAIL the show changed: the first difference is $kind $index at $seconds s of the show" \
     "(expected $expected_hash, got $actual_hash)"
echo "     $(diff "$golden" "$work/actual.txt" | grep -c '^> frame') frames and" \
     "$(diff "$golden" "$work/actual.txt" | grep -c '^> chunk') chunks differ;" \
     "if the change is meant, run make golden and commit tests/render/golden.txt"

# frame k of a video, exactly as rendered, as raw RGB and PNG; checked against its fingerprint
extract() {
  local video="$1" name="$2" hashes="$3"
  ffmpeg -v error -nostdin -i "$video" -vf "fps=$fps,select=eq(n\\,$frame)" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$work/$name.rgb" -y || return 1
  local line
  line="$("$frame_hashes" "$fps" <"$work/$name.rgb")" || return 1
  [ "${line##* }" = "$(awk -v k="$frame" '$1 == "frame" && $2 == k { print $4 }' "$hashes")" ] || {
    echo "     the $name frame from $video does not match its fingerprint"; return 1; }
  ffmpeg -v error -nostdin -f rawvideo -pix_fmt rgb24 -video_size 640x480 -i "$work/$name.rgb" \
    "$work/$name.png" -y
  if [ "$kind" = chunk ]; then
    local from
    from="$(python3 -c "print(max(0.0, $seconds - 0.5))")"
    ffmpeg -v error -nostdin -i "$video" -map 0:a -ss "$from" -t 1 "$work/$name.wav" -y
  fi
}

# the actual pictures: a video of the new render
render "$build" "$work/actual.mkv" 2>"$work/render.err" && extract "$work/actual.mkv" actual "$work/actual.txt" ||
  echo "     no actual picture: $(tail -1 "$work/render.err")"

# the expected pictures: the reference, else a render of the commit that wrote the golden file
if ! reference_good; then
  commit="$(git -C "$here" log -1 --format=%H -- "$golden" 2>/dev/null)"
  if [ -n "$commit" ] && git -C "$here" diff --quiet "$commit" -- "$golden" 2>/dev/null; then
    echo "     building ${commit:0:12}, which wrote the golden file, for the expected picture"
    "$here/scripts/build-at.sh" "$commit" "$build/golden-commit" && make_reference "$build/golden-commit/build"
    reference_good || echo "     that commit does not render the golden file"
  else
    echo "     the golden file is not as a commit wrote it"
  fi
fi
if reference_good && extract "$reference/show.mkv" expected "$reference/hashes.txt"; then
  # the difference: changed pixels white over a dimmed actual frame, framed in red
  if [ -f "$work/actual.rgb" ]; then
    python3 - "$work/expected.rgb" "$work/actual.rgb" "$work/difference.rgb" <<'PY'
import sys
a = open(sys.argv[1], "rb").read()
b = open(sys.argv[2], "rb").read()
out = bytearray(len(b))
changed, box = 0, [640, 480, -1, -1]
for p in range(0, len(b), 3):
    if a[p:p + 3] != b[p:p + 3]:
        out[p:p + 3] = b"\xff\xff\xff"
        changed += 1
        x, y = (p // 3) % 640, (p // 3) // 640
        box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    else:
        out[p], out[p + 1], out[p + 2] = b[p] // 4, b[p + 1] // 4, b[p + 2] // 4
# a red frame around what changed, so that a single pixel is found at a glance
if changed:
    x0, y0, x1, y1 = max(box[0] - 4, 0), max(box[1] - 4, 0), min(box[2] + 4, 639), min(box[3] + 4, 479)
    edge = [(x, y) for x in range(x0, x1 + 1) for y in (y0, y1)] + [(x, y) for y in range(y0, y1 + 1) for x in (x0, x1)]
    for x, y in edge:
        p = (y * 640 + x) * 3
        if out[p:p + 3] != b"\xff\xff\xff":
            out[p:p + 3] = b"\xff\x00\x00"
open(sys.argv[3], "wb").write(out)
where = f", within {box[0]},{box[1]}-{box[2]},{box[3]}" if changed else ""
print(f"     pixels that differ: {changed}{where}")
PY
    ffmpeg -v error -nostdin -f rawvideo -pix_fmt rgb24 -video_size 640x480 -i "$work/difference.rgb" \
      "$work/difference.png" -y
  fi
else
  echo "     no expected picture: no render whose fingerprints are the golden file"
fi
echo "     pictures of frame $frame, on the screen at that instant: $(cd "$work" && ls -- *.png *.wav 2>/dev/null | tr '\n' ' ')in $work"
exit 1
