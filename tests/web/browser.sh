#!/bin/sh
# The site in one browser engine (browser.js), against the native title and
# credits pictures and the number of distinct pictures from strikk-render's
# fingerprints, beside a PulseAudio and an Xvfb of its own (stage.sh).
# Usage: browser.sh BUILD ENGINE
set -eu
BUILD=$(cd "$1" && pwd)
ENGINE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$BUILD/tests/web/browser-$ENGINE
rm -rf "$WORK"
mkdir -p "$WORK"
[ -f "$BUILD/web/index.html" ] || { echo "no $BUILD/web: run make web first"; exit 1; }

cd "$BUILD"
./strikk-render --hashes "$WORK/native.txt"
title=$(awk '$1 == "frame" && $2 == 0 { print $4 }' "$WORK/native.txt")
credits=$(awk '$1 == "frame" { last = $4 } END { print last }' "$WORK/native.txt")
distinct=$(awk '$1 == "frame" && $4 != last { ++n; last = $4 } END { print n }' "$WORK/native.txt")
exec "$HERE/stage.sh" "$WORK" node "$HERE/browser.js" "$ENGINE" "$BUILD/web" "$WORK" "$title" "$credits" "$distinct"
