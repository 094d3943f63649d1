#!/bin/sh
# Runs a command beside a PulseAudio of its own (scripts/sound.sh), whose only
# sink ("strikk") takes sound at the real rate and writes nowhere, and an Xvfb of its own (WebKit's browser needs a display):
# exports PULSE_SERVER, STRIKK_PULSE_SINK and DISPLAY to it and stops both
# when it ends. Usage: stage.sh DIR command [args...]
set -eu
DIR=$1
shift
rm -rf "$DIR/pulse"
mkdir -p "$DIR"
DIR=$(cd "$DIR" && pwd)
. "$(dirname "$0")/../../scripts/sound.sh"

xvfb=""
child=""
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null || true
  sound_stop
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

sound_start "$DIR/pulse" strikk || exit 1

rm -f "$DIR/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$DIR/display" 2>"$DIR/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$DIR/display" ] && break; sleep 0.05; done
[ -s "$DIR/display" ] || { echo "Xvfb did not start (see $DIR/xvfb.log)"; exit 1; }
export DISPLAY=":$(cat "$DIR/display")"

"$@" &
child=$!
set +e
wait "$child"
status=$?
child=""
exit "$status"
