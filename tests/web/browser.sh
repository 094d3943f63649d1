#!/bin/sh
# The site in one browser engine (browser.js), against the native title and
# credits pictures and the number of distinct pictures from strikk-render's
# fingerprints, its sound going to the null sink of a PulseAudio of its own;
# WebKit on an Xvfb of its own. Usage: browser.sh BUILD ENGINE
set -eu
BUILD=$(cd "$1" && pwd)
ENGINE=$2
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$BUILD/tests/web/browser-$ENGINE
rm -rf "$WORK"
mkdir -p "$WORK/pulse/home" "$WORK/pulse/run"
[ -f "$BUILD/web/index.html" ] || { echo "no $BUILD/web: run make web first"; exit 1; }

pulse=""
xvfb=""
cleanup() {
  [ -n "$pulse" ] && kill "$pulse" 2>/dev/null && wait "$pulse" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# the sound: a private PulseAudio whose only sink writes nowhere
SINK=strikk
HOME=$WORK/pulse/home XDG_RUNTIME_DIR=$WORK/pulse/run pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disallow-exit --use-pid-file=no \
  -L "module-null-sink sink_name=$SINK rate=44100" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$WORK/pulse/socket" >"$WORK/pulse/log" 2>&1 &
pulse=$!
export PULSE_SERVER="unix:$WORK/pulse/socket" STRIKK_PULSE_SINK=$SINK
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start (see $WORK/pulse/log)"; exit 1; }

# WebKit's browser needs a display
if [ "$ENGINE" = webkit ]; then
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
  [ -s "$WORK/display" ] || { echo "Xvfb did not start (see $WORK/xvfb.log)"; exit 1; }
  export DISPLAY=":$(cat "$WORK/display")"
fi

cd "$BUILD"
./strikk-render --hashes "$WORK/native.txt"
title=$(awk '$1 == "frame" && $2 == 0 { print $4 }' "$WORK/native.txt")
credits=$(awk '$1 == "frame" { last = $4 } END { print last }' "$WORK/native.txt")
distinct=$(awk '$1 == "frame" && $4 != last { ++n; last = $4 } END { print n }' "$WORK/native.txt")
node "$HERE/browser.js" "$ENGINE" "$BUILD/web" "$WORK" "$title" "$credits" "$distinct"
