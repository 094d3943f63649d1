#!/bin/sh
# Runs a command beside a PulseAudio of its own, whose only sink ("strikk")
# writes nowhere, and an Xvfb of its own (WebKit's browser needs a display):
# exports PULSE_SERVER, STRIKK_PULSE_SINK and DISPLAY to it and stops both
# when it ends. Usage: stage.sh DIR command [args...]
set -eu
DIR=$1
shift
rm -rf "$DIR/pulse"
mkdir -p "$DIR/pulse/home" "$DIR/pulse/run"
DIR=$(cd "$DIR" && pwd)

pulse=""
xvfb=""
child=""
cleanup() {
  [ -n "$child" ] && kill "$child" 2>/dev/null && wait "$child" 2>/dev/null || true
  [ -n "$pulse" ] && kill "$pulse" 2>/dev/null && wait "$pulse" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

SINK=strikk
HOME=$DIR/pulse/home XDG_RUNTIME_DIR=$DIR/pulse/run pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --disallow-exit --use-pid-file=no \
  -L "module-null-sink sink_name=$SINK rate=44100" \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$DIR/pulse/socket" >"$DIR/pulse/log" 2>&1 &
pulse=$!
export PULSE_SERVER="unix:$DIR/pulse/socket" STRIKK_PULSE_SINK=$SINK
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start (see $DIR/pulse/log)"; exit 1; }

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
