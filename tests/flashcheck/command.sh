#!/bin/bash
# flashcheck, the command: its verdict and status on raw pictures and on videos
# at other frame rates (decoded at 60 a second), and status 2 with the cause on
# bad input.
#   command.sh FLASHCHECK WORK
set -uo pipefail
flashcheck="$1" work="$2"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# runs flashcheck with the rest of the arguments (with PATH set to $search if
# given); checks its status and a line of its output
#   expect NAME STATUS TEXT ARGS...
search="$PATH"
expect() {
  local name="$1" want="$2" text="$3"
  shift 3
  PATH="$search" "$flashcheck" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, wanted $want: $(cat "$work/out" "$work/err")"
  grep -qF -- "$text" "$work/out" "$work/err" || fail "$name: no \"$text\" in: $(cat "$work/out" "$work/err")"
  echo "$name: status $status, $(cat "$work/out" "$work/err" | tail -n 1)"
}

# --- raw pictures: 2 s of 64x48, 10 Hz and 2 Hz --------------------------------------
"$here/frames.py" 64 48 120 3 >"$work/10hz.rgb"
"$here/frames.py" 64 48 120 15 >"$work/2hz.rgb"
expect "10 Hz from standard input" 1 "FAIL: 2 of 2 seconds flash on 25 % or more of a field: 0-1" \
  --raw 64x48 <"$work/10hz.rgb"
expect "10 Hz from a file" 1 "standard input" --raw 64x48 - <"$work/10hz.rgb"
expect "2 Hz from a file" 0 "PASS: no second flashes on 25 % or more of a field" --raw 64x48 "$work/2hz.rgb"
expect "10 Hz judged at a share of 100 %" 1 "100.0 %" --share 1 --raw 64x48 "$work/10hz.rgb"

# --- videos: a picture a frame at 20 and 4 frames a second, held for 3 and 15 refreshes -----
for rate in 20 4; do
  "$here/frames.py" 64 48 $((2 * rate)) 1 |
    ffmpeg -v error -nostdin -f rawvideo -pix_fmt rgb24 -s 64x48 -r "$rate" -i - -c:v ffv1 "$work/$rate.mkv" ||
    fail "cannot make the $rate fps video"
done
expect "video of 10 Hz at 20 fps" 1 "120 pictures at 60 Hz" "$work/20.mkv"
expect "video of 2 Hz at 4 fps" 0 "PASS" "$work/4.mkv"

# --- bad input ------------------------------------------------------------------------
head -c $((64 * 48 * 3 + 10)) "$work/10hz.rgb" >"$work/cut.rgb"
echo "not a video" >"$work/text.mkv"
mkdir -p "$work/nopath"
expect "a picture cut short" 2 "the input ends inside picture 1 (10 of its 9216 bytes)" --raw 64x48 "$work/cut.rgb"
expect "no pictures" 2 "standard input: no pictures" --raw 64x48 </dev/null
expect "not a video" 2 "text.mkv: not a video ffmpeg can read" "$work/text.mkv"
expect "a missing file" 2 "missing.mkv: not a video ffmpeg can read" "$work/missing.mkv"
expect "a missing raw file" 2 "missing.rgb: No such file or directory" --raw 64x48 "$work/missing.rgb"
expect "a bad size" 2 "--raw wants WIDTHxHEIGHT" --raw 0x48
expect "a bad share" 2 "--share wants a number" --share 2 "$work/20.mkv"
expect "no input" 2 "usage:"
search="$work/nopath" expect "ffmpeg missing" 2 "cannot run ffprobe" "$work/20.mkv"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; files in $work"
  exit 1
fi
rm -f "$work"/*.rgb "$work"/*.mkv
echo "all checks passed"
