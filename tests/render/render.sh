#!/bin/bash
# strikk-render end to end, on the real data.wee:
#  - two renders are the same file, byte for byte; --share adds an H.264/AAC MP4;
#  - the master is 640x480 RGB H.264 at 60 fps with FLAC sound, as long as the picture;
#  - decoded at 60 fps, by the frame rate filter or by ffmpeg's own rate conversion,
#    every frame is the render's screen at that instant (its --hashes line), although
#    only the pictures that changed were encoded;
#  - --cycles 2 is repeat mode: its first cycle is the single play, frame for frame and
#    chunk for chunk, the second title follows at once, and the second cycle draws
#    other random numbers;
#  - its first frame is the title, its first sound starts in that frame, and
#    there is sound in every second of the cycle until the tune's end;
#  - every failure ends with status 1, says why, and leaves no file behind
#    (and an older file under the output name untouched); so does an interrupted render,
#    with the signal's status.
#   render.sh BUILD_DIR E2E_FRAMES WORK FRAME_HASHES
set -uo pipefail
build="$(cd "$1" && pwd)" frames_tool="$2" work="$3" frame_hashes="$4"
render="$build/strikk-render"
media="$build/tools/media/work"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# --- two renders ------------------------------------------------------------
for name in a b; do
  share=()
  [ "$name" = b ] && share=(--share "$work/b.mp4")
  (cd "$build" && "$render" "${share[@]}" --hashes "$work/$name.hashes" "$work/$name.mkv") 2>"$work/$name.err"
  status=$?
  [ "$status" -eq 0 ] || fail "render $name ended with status $status: $(cat "$work/$name.err")"
done
# packets: each packet's stream, times, size and data hash, in timestamp order
packets() {
  ffprobe -v error -show_data_hash MD5 -show_entries packet=stream_index,pts,dts,duration,size,flags,data_hash \
    -of csv=p=0 "$1" | LC_ALL=C sort -t, -k1,1n -k2,2n
}
if ! cmp -s "$work/a.mkv" "$work/b.mkv"; then
  if [ "$(packets "$work/a.mkv" | md5sum)" = "$(packets "$work/b.mkv" | md5sum)" ]; then
    fail "two renders differ: the same packets, written in another order"
  else
    fail "two renders differ in their packets"
  fi
fi
ls "$work" | grep -q '^\.' && fail "temporary files left: $(ls -A "$work" | grep '^\.')"

# --- the master's streams -----------------------------------------------------
probe="$(ffprobe -v error -show_entries stream=codec_name,pix_fmt,width,height,r_frame_rate,sample_rate,channels,nb_read_frames,duration \
  -count_frames -of compact=p=0:nk=0 "$work/a.mkv")"
echo "$probe"
grep -qF 'codec_name=h264|width=640|height=480|pix_fmt=gbrp|r_frame_rate=60/1' <<<"$probe" ||
  fail "video is not 640x480 RGB H.264 at 60 fps"
grep -qF 'codec_name=flac|sample_rate=44100|channels=2' <<<"$probe" || fail "sound is not 44.1 kHz stereo FLAC"
cmp -s "$work/a.hashes" "$work/b.hashes" || fail "two renders' fingerprints differ"

# every instant: the pictures decoded at 60 fps are the render's frames, one for one
grep '^frame ' "$work/a.hashes" >"$work/expected.frames"
frames="$(wc -l <"$work/expected.frames")"
[ "$frames" -ge 2100 ] && [ "$frames" -le 2300 ] || fail "$frames frames: one cycle at 60 fps is 35-38 s"
for decode in "-vf fps=60" "-r 60"; do
  # shellcheck disable=SC2086
  ffmpeg -v error -nostdin -i "$work/a.mkv" $decode -f rawvideo -pix_fmt rgb24 - | "$frame_hashes" 60 >"$work/decoded.frames" ||
    fail "decoded with $decode: not every pixel is an exact 16-bit colour"
  first="$(diff "$work/expected.frames" "$work/decoded.frames" | grep -m1 '^[<>]')"
  [ -z "$first" ] || fail "decoded with $decode, the first frame that differs: $first"
  echo "decoded with $decode: $(wc -l <"$work/decoded.frames") frames, $(diff "$work/expected.frames" "$work/decoded.frames" | grep -c '^<') differ"
done

# the copy to share: what players take
shared="$(ffprobe -v error -show_entries stream=codec_name,pix_fmt -of csv=p=0 "$work/b.mp4" | tr '\n' ' ')"
[ "$shared" = "h264,yuv420p aac " ] || fail "the copy to share holds: $shared"

# first frame: the title
ffmpeg -v error -nostdin -i "$work/a.mkv" -frames:v 1 -f rawvideo -pix_fmt rgb24 - >"$work/first.rgb"
"$frames_tool" is TITLE "$media" <"$work/first.rgb" || fail "the first frame is not the title"
# lossless and exactly expanded: every channel is a 5- or 6-bit value with its top bits repeated
python3 - "$work/first.rgb" <<'EOF' || fail "the first frame is not an exact expansion of 16-bit colours"
import sys
px = open(sys.argv[1], 'rb').read()
five = {v << 3 | v >> 2 for v in range(32)}
six = {v << 2 | v >> 4 for v in range(64)}
bad = sum(1 for i in range(0, len(px), 3) if px[i] not in five or px[i + 1] not in six or px[i + 2] not in five)
print(f"first frame: {len(px) // 3} pixels, {bad} not exactly expanded")
sys.exit(1 if bad or len(px) != 640 * 480 * 3 else 0)
EOF

# sound: first sample in frame 0, no silent second, as long as the picture
ffmpeg -v error -nostdin -i "$work/a.mkv" -map 0:a -f s16le -ac 2 -ar 44100 - >"$work/sound.raw"
python3 - "$work/sound.raw" "${frames:-0}" <<'EOF' || fail "sound"
import array, math, sys
pcm = array.array('h'); pcm.frombytes(open(sys.argv[1], 'rb').read())
frames = int(sys.argv[2])
rate, fps = 44100, 60
length = len(pcm) // 2
ok = True
first = next((i // 2 for i, v in enumerate(pcm) if v), None)
print(f"sound: {length / rate:.3f} s, picture {frames / fps:.3f} s, first sample at {first} ({first * 1000 / rate:.1f} ms)")
if first is None or first * fps // rate != 0:
    print("the first sound is not in the first frame"); ok = False
if length != frames * rate // fps:
    print("sound and picture differ in length"); ok = False
quiet = []
# the tune ends 34.5-35.3 s after the cycle begins; the end picture holds on in silence
for s in range(min(length // rate, 34)):
    seg = pcm[s * rate * 2:(s + 1) * rate * 2]
    rms = math.sqrt(sum(v * v for v in seg) / len(seg))
    if rms < 300:
        quiet.append(f"{s}-{s + 1} s (rms {rms:.0f})")
if quiet:
    print("seconds without sound:", ", ".join(quiet)); ok = False
sys.exit(0 if ok else 1)
EOF

# --- two cycles of repeat mode -------------------------------------------------
(cd "$build" && "$render" --cycles 2 --hashes "$work/two.hashes") 2>"$work/two.err" || fail "--cycles 2: $(cat "$work/two.err")"
python3 - "$work/a.hashes" "$work/two.hashes" <<'EOF' || fail "two cycles of repeat mode"
import sys
def read(path):
    frames, chunks = [], []
    for line in open(path):
        kind, k, seconds, h = line.split()
        (frames if kind == "frame" else chunks).append(h)
    return frames, chunks
one_f, one_c = read(sys.argv[1])
two_f, two_c = read(sys.argv[2])
ok = True
n = len(one_f)
print(f"two cycles: {len(two_f)} frames, {len(two_c)} chunks; one: {n} frames, {len(one_c)} chunks")
if two_f[:n] != one_f:
    print("the first cycle differs from the single play"); ok = False
if two_c[:len(one_c)] != one_c:
    print("the first cycle's sound differs from the single play's"); ok = False
if abs(len(two_f) - 2 * n) > 60:   # the chase's length varies a little with its random numbers
    print("the second cycle is not about as long as the first"); ok = False
if two_f[n] != one_f[0]:
    print(f"frame {n}, right after the first end hold, is not the title"); ok = False
if two_f[n:] == two_f[:len(two_f) - n]:
    print("the second cycle repeats the first picture for picture"); ok = False
sys.exit(0 if ok else 1)
EOF

# --- failures -------------------------------------------------------------------
# fake ffmpegs: one that gives up halfway through the video, one that fails after reading it all
mkdir -p "$work/bin-midway" "$work/bin-end"
cat >"$work/bin-midway/ffmpeg" <<'EOF'
#!/bin/sh
head -c 50000000 >/dev/null
echo "ffmpeg: giving up" >&2
exit 1
EOF
cat >"$work/bin-end/ffmpeg" <<'EOF'
#!/bin/sh
cat >/dev/null
echo "ffmpeg: cannot finish" >&2
exit 1
EOF
chmod +x "$work/bin-midway/ffmpeg" "$work/bin-end/ffmpeg"
mkdir -p "$work/nodata" "$work/damaged"
head -c 4096 /dev/zero | tr '\0' 'x' >"$work/damaged/data.wee"

# name | directory to run in | PATH | output | message expected on standard error
cases=(
  "no data.wee|$work/nodata|$PATH|out.mkv|data.wee: No such file or directory"
  "damaged data.wee|$work/damaged|$PATH|out.mkv|data.wee: offset"
  "ffmpeg missing|$build|/nonexistent|out.mkv|cannot run ffmpeg"
  "output directory missing|$build|$PATH|missing/out.mkv|cannot write"
  "output is a directory|$build|$PATH|adir|is a directory"
  "ffmpeg fails midway|$build|$work/bin-midway:$PATH|out.mkv|ffmpeg failed while encoding the video"
  "ffmpeg fails at the end|$build|$work/bin-end:$PATH|out.mkv|ffmpeg failed while encoding the video and sound"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name dir path output message <<<"$c"
  out="$work/fail"
  rm -rf "$out"; mkdir -p "$out/adir"
  echo "an older file" >"$out/out.mkv"
  (cd "$dir" && PATH="$path" "$render" "$out/$output") >"$work/case.out" 2>"$work/case.err"
  status=$?
  [ "$status" -eq 1 ] || fail "$name: status $status, wanted 1"
  grep -qF "$message" "$work/case.err" || fail "$name: no \"$message\" in: $(cat "$work/case.err")"
  [ "$(cat "$out/out.mkv")" = "an older file" ] || fail "$name: the older output file was changed"
  left="$(cd "$out" && ls -A | grep -v '^out.mkv$' | grep -v '^adir$')"
  [ -z "$left" ] || fail "$name: left behind: $left"
  echo "$name: status $status, $(head -1 "$work/case.err")"
done

# interrupted while encoding: the signal's status, nothing left, no encoder left running
out="$work/fail"
rm -rf "$out"; mkdir -p "$out"
echo "an older file" >"$out/out.mkv"
(cd "$build" && exec "$render" "$out/out.mkv") 2>"$work/case.err" &
pid=$!
for _ in $(seq 50); do ls -A "$out" | grep -q '\.part$' && break; sleep 0.1; done
sleep 0.5
kill -TERM "$pid"
wait "$pid"; status=$?
[ "$status" -eq 143 ] || fail "interrupted: status $status, wanted 143"
[ "$(cat "$out/out.mkv")" = "an older file" ] || fail "interrupted: the older output file was changed"
left="$(cd "$out" && ls -A | grep -v '^out.mkv$')"
[ -z "$left" ] || fail "interrupted: left behind: $left"
sleep 0.2
pgrep -f "ffmpeg .*$out/" >/dev/null && fail "interrupted: ffmpeg still running"
echo "interrupted: status $status"

# usage errors
"$render" >/dev/null 2>"$work/case.err"; status=$?
[ "$status" -eq 2 ] && grep -q '^usage:' "$work/case.err" || fail "no output: status $status, wanted 2 and the usage"
for bad in "--fps 0" "--cycles 0" "--cycles x" "--cycles"; do
  # shellcheck disable=SC2086
  "$render" $bad x.mkv >/dev/null 2>"$work/case.err"; status=$?
  [ "$status" -eq 2 ] || fail "$bad: status $status, wanted 2"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; files in $work"
  exit 1
fi
rm -f "$work"/*.mkv "$work"/*.mp4 "$work/sound.raw" "$work"/*.frames
echo "all checks passed"
