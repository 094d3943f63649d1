#!/bin/bash
# The golden test catches the smallest change to the show: data.wee copied with
# one pixel of the end picture, or one sample of the title sting, changed by one
# step, each checked by golden.sh, which must fail, name the first frame or
# chunk that differs with its time, and leave the pictures (and sounds) of it.
#   golden_catches.sh BUILD_DIR GOLDEN WORK FRAME_HASHES
set -uo pipefail
build="$(cd "$1" && pwd)" golden="$2" work="$3" frame_hashes="$4"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# case | object (src/data.h) | what is changed | first difference | pictures and sounds left
cases=(
  "pixel|END_BMP|pixel 320,240 of the end picture, blue one step|frame|expected.png actual.png difference.png"
  "sample|TITLE_SAMPLE|sample 22050 of the title sting, one step|chunk|expected.png actual.png difference.png expected.wav actual.wav"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name object what first left <<<"$c"
  index="$(sed -n "s/^inline constexpr int $object *= *\([0-9]*\);.*/\1/p" "$here/../../src/data.h")"
  dir="$work/$name"
  mkdir -p "$dir"
  for f in strikk-render patches.dat golden-reference; do ln -s "$build/$f" "$dir/$f"; done

  # the copy: walk the uncompressed datafile to the object and change one step
  python3 - "$build/data.wee" "$dir/data.wee" "$index" <<'PY' || { fail "$name: cannot make the changed data.wee"; continue; }
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
index = int(sys.argv[3])
assert data[:8] == b"slh.ALL.", "not an uncompressed datafile"
p = 12
for k in range(index + 1):
    while data[p:p + 4] == b"prop":
        p += 12 + struct.unpack(">I", data[p + 8:p + 12])[0]
    kind = bytes(data[p:p + 4])
    size = struct.unpack(">I", data[p + 4:p + 8])[0]
    body = p + 12
    p = body + size
if kind == b"BMP ":
    bits, w, h = struct.unpack(">hHH", data[body:body + 6])
    assert bits == 16 and w >= 640 and h >= 480, (bits, w, h)
    data[body + 6 + (240 * w + 320) * 2] ^= 1          # 16-bit pixels, little-endian: the blue step
else:
    assert kind == b"SAMP", kind
    bits, freq, length = struct.unpack(">hHI", data[body:body + 8])
    assert bits == 16 and length > 22050, (bits, length)
    data[body + 8 + 22050 * 2] ^= 1                    # 16-bit samples, little-endian: one step
open(sys.argv[2], "wb").write(data)
PY
  "$here/golden.sh" check "$dir" "$golden" "$dir/out" "$frame_hashes" >"$dir/check.txt" 2>&1
  status=$?
  echo "$name ($what): status $status"
  sed 's/^/    /' "$dir/check.txt"
  [ "$status" -eq 1 ] || fail "$name: the golden test ended with $status, wanted 1"
  grep -qE "the first difference is $first [0-9]+ at [0-9]+\.[0-9]{3} s of the show" "$dir/check.txt" ||
    fail "$name: the first $first that differs and its time are not named"
  for f in $left; do [ -s "$dir/out/$f" ] || fail "$name: no $f"; done
  [ "$name" != pixel ] || grep -qF "pixels that differ: 1, within 320,240-320,240" "$dir/check.txt" ||
    fail "$name: the difference is not the one pixel"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; files in $work"
  exit 1
fi
rm -f "$work"/*/out/*.mkv "$work"/*/data.wee
echo "all checks passed"
