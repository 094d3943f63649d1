#!/bin/bash
# The program's notifications to a service manager (systemd's notify
# protocol), received by watchdog.py on a socket of its own while the program
# plays, is stopped, and its PulseAudio server (the sound stand-in) is frozen.
#
#   watchdog.sh BUILD_DIR WORK
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)" work="$2"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
. "$repo/scripts/sound.sh"
finish() {
  [ -n "$sound_server_pid" ] && kill -CONT "$sound_server_pid" 2>/dev/null
  sound_stop
}
trap finish EXIT
sound_start "$work/pulse"
python3 "$here/watchdog.py" "$build" "$work" "$sound_server_pid"
