#!/bin/sh
# The site in headless Chromium (browser.js), against the native title and
# credits pictures from strikk-render's fingerprints. Usage: browser.sh BUILD
set -eu
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$BUILD/tests/web/browser
mkdir -p "$WORK"
[ -f "$BUILD/web/index.html" ] || { echo "no $BUILD/web: run make web first"; exit 1; }

cd "$BUILD"
./strikk-render --hashes "$WORK/native.txt"
title=$(awk '$1 == "frame" && $2 == 0 { print $4 }' "$WORK/native.txt")
credits=$(awk '$1 == "frame" { last = $4 } END { print last }' "$WORK/native.txt")
exec node "$HERE/browser.js" "$BUILD/web" "$WORK" "$title" "$credits"
