#!/bin/sh
# The calm render against the normal one: the flash analyser fails the normal
# render and passes the calm one; the two renders' sound is the same chunk for
# chunk, and their pictures are the same frame for frame outside the seconds
# the analyser fails in the normal render (and the second after, while a held
# picture catches up). Usage: calm.sh BUILD WORK FLASHCHECK
set -eu
BUILD=$(cd "$1" && pwd)
WORK=$2
FLASHCHECK=$3
rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
fail() { echo "FAIL: $*"; exit 1; }

cd "$BUILD"
./strikk-render --hashes "$WORK/normal.txt" "$WORK/normal.mkv"
./strikk-render --calm --hashes "$WORK/calm.txt" "$WORK/calm.mkv"

# the analyser's verdicts, and the seconds it fails in the normal render
status=0
"$FLASHCHECK" "$WORK/calm.mkv" >"$WORK/calm.verdict" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$WORK/calm.verdict"; fail "the analyser fails the calm render (status $status)"; }
status=0
"$FLASHCHECK" "$WORK/normal.mkv" >"$WORK/normal.verdict" 2>&1 || status=$?
[ "$status" -eq 1 ] || { cat "$WORK/normal.verdict"; fail "the analyser does not fail the normal render (status $status)"; }
# (a second's verdict covers the windows ending in it, which reach back a second)
span=$(awk '$NF == "FAIL" && $1 ~ /^[0-9]+$/ { if (first == "") first = $1; last = $1 }
            END { if (first != "") print first - 1, last + 1 }' "$WORK/normal.verdict")
[ -n "$span" ] || { cat "$WORK/normal.verdict"; fail "no failing seconds named for the normal render"; }
echo "the analyser passes the calm render ($(tail -n 1 "$WORK/calm.verdict")) and fails the normal one"

# the sound, chunk for chunk
grep '^chunk' "$WORK/normal.txt" >"$WORK/normal.chunks"
grep '^chunk' "$WORK/calm.txt" >"$WORK/calm.chunks"
[ "$(wc -l <"$WORK/normal.chunks")" -gt 3000 ] || fail "the normal render made too little sound"
cmp -s "$WORK/normal.chunks" "$WORK/calm.chunks" ||
  fail "the sound differs: $(diff "$WORK/normal.chunks" "$WORK/calm.chunks" | head -n 2 | tr '\n' ' ')"

# the pictures, outside the failing span and the second after it, while a held picture catches up
set -- $span
awk -v from="$1" -v to="$2" '
  NR == FNR { if ($1 == "frame") normal[$2] = $4; next }
  $1 == "frame" {
    ++frames
    if (!($2 in normal)) { print "FAIL: frame " $2 " is only in the calm render"; bad = 1; exit }
    if (normal[$2] != $4) { ++differ; if ($3 < from || $3 >= to + 1) { print "FAIL: frame " $2 " at " $3 " s differs outside the flashing"; bad = 1; exit } }
  }
  END {
    if (bad) exit 1
    if (frames != length(normal)) { print "FAIL: " frames " calm frames, " length(normal) " normal ones"; exit 1 }
    if (!differ) { print "FAIL: the calm render holds nothing back"; exit 1 }
    printf "%d frames, %d of them calmed, all between %s and %s s; the sound the same\n", frames, differ, from, to + 1
  }' "$WORK/normal.txt" "$WORK/calm.txt"
rm -f "$WORK/normal.mkv" "$WORK/calm.mkv"
