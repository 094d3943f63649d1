#!/bin/sh
# The page's warning and calm presentation in one browser engine (calm.js),
# against the fingerprints of strikk-render's normal and calm renders: the
# title and credits pictures, and how many new pictures each shows during the
# shake; beside a PulseAudio and an Xvfb of its own (stage.sh).
# Usage: calm.sh BUILD ENGINE
set -eu
BUILD=$(cd "$1" && pwd)
ENGINE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$BUILD/tests/web/calm-$ENGINE
rm -rf "$WORK"
mkdir -p "$WORK"
[ -f "$BUILD/web/index.html" ] || { echo "no $BUILD/web: run make web first"; exit 1; }

cd "$BUILD"
./strikk-render --hashes "$WORK/normal.txt"
./strikk-render --calm --hashes "$WORK/calm.txt"
title=$(awk '$1 == "frame" && $2 == 0 { print $4 }' "$WORK/calm.txt")
credits=$(awk '$1 == "frame" { last = $4 } END { print last }' "$WORK/calm.txt")
# new pictures between 15 and 24 s of the cycle, the heart of the shake
changes() {
  awk '$1 == "frame" { if ($3 >= 15 && $3 < 24 && $4 != last) ++n; last = $4 } END { print n + 0 }' "$1"
}
exec "$HERE/stage.sh" "$WORK" node "$HERE/calm.js" "$ENGINE" "$BUILD/web" "$WORK" "$title" "$credits" \
  "$(changes "$WORK/calm.txt")" "$(changes "$WORK/normal.txt")"
