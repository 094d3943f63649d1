#!/bin/bash
# strikk.exe under Wine where it cannot play, and stopped from outside: a
# missing, a damaged, a directory and a FIFO data.wee (no writer: it must not
# wait for one) each end it with status 1 and the message the Linux program
# gives for the same file; no sound device gives "Error initializing sound
# card" and 1; SIGINT to the
# Wine process (Ctrl-C in the console) ends the playing show with 0xC000013A,
# whose low byte (58) is what Wine hands back, and the window's close
# request with 0.
# Usage: faults.sh BUILD WORK
set -u
BUILD=$1 WORK=$2
HERE=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/lib.sh"

# what a shell sees of STATUS_CONTROL_C_EXIT through Wine
CTRL_C_STATUS=58

start_xvfb 640x480x16
start_pulse
unpack_zip "$WORK/zip"

# case_dir NAME: the unpacked program with the case's data.wee; prints its path
case_dir() {
  local dir="$WORK/$1"
  mkdir -p "$dir"
  cp "$WORK/zip/strikk.exe" "$WORK/zip/patches.dat" "$dir/"
  case "$1" in
    missing) ;;
    damaged) head -c 1000 "$WORK/zip/data.wee" >"$dir/data.wee" ;;
    directory) mkdir "$dir/data.wee" ;;
    fifo) mkfifo "$dir/data.wee" ;;
    *) cp "$WORK/zip/data.wee" "$dir/" ;;
  esac
  echo "$dir"
}

# the data cases: status 1 and the native program's own message
for name in missing damaged directory fifo; do
  dir=$(case_dir "$name")
  (cd "$dir" && timeout 120 "$WINE" ./strikk.exe >out.txt 2>err.txt)
  status=$?
  got=$(our_lines "$dir/err.txt")
  (cd "$dir" && "$HERE/scripts/headless.sh" --force --out "$dir/native" "$BUILD/strikk" >native-out.txt 2>native-err.txt)
  native_status=$?
  want=$(our_lines "$dir/native-err.txt")
  [ "$status" -eq 1 ] || fail "$name" "status $status, want 1"
  [ "$native_status" -eq 1 ] || fail "$name" "the Linux program gave status $native_status"
  [ -n "$got" ] && [ "$got" = "$want" ] || fail "$name" "message '$got', the Linux program's '$want'"
  echo "$name: status $status, '$got'"
done

# no sound device: the PulseAudio server out of reach
dir=$(case_dir nosound)
(cd "$dir" && PULSE_SERVER="unix:$WORK/nowhere" timeout 120 "$WINE" ./strikk.exe >out.txt 2>err.txt)
status=$?
[ "$status" -eq 1 ] || fail nosound "status $status, want 1"
[ "$(cat "$dir/out.txt")" = "Error initializing sound card" ] || fail nosound "standard output '$(cat "$dir/out.txt")'"
echo "no sound device: status $status, '$(cat "$dir/out.txt")'"

# stop_case NAME WANT ACTION...: the show started in repeat mode, ACTION run
# once it is on the screen, then the status must be WANT within 10 s
stop_case() {
  local name=$1 want=$2 dir launched pid showing requested status elapsed
  shift 2
  dir=$(case_dir "$name")
  launched=$(date +%s%N)
  (cd "$dir" && exec "$WINE" ./strikk.exe loop >out.txt 2>err.txt) &
  pid=$!
  showing=""
  for _ in $(seq 240); do
    kill -0 "$pid" 2>/dev/null || break
    if [ "$(import -window root -depth 8 rgb:- 2>/dev/null | md5sum)" != "$black" ]; then showing=1; break; fi
    sleep 0.25
  done
  if [ -z "$showing" ]; then
    fail "$name" "the show never reached the screen"
    kill "$pid" 2>/dev/null
    wait "$pid"
    return
  fi
  echo "$name: the show on the screen $(( ($(date +%s%N) - launched) / 1000000 )) ms after the start"
  sleep 1
  requested=$(date +%s%N)
  "$@" "$pid" >"$dir/action.txt" 2>&1
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "$name" "still running 10 s after the request"
    kill -KILL "$pid"
  fi
  wait "$pid"
  status=$?
  elapsed=$(( ($(date +%s%N) - requested) / 1000000 ))
  [ "$status" -eq "$want" ] || fail "$name" "status $status, want $want"
  [ -z "$(our_lines "$dir/err.txt")" ] || fail "$name" "standard error: $(our_lines "$dir/err.txt")"
  echo "$name: status $status, $elapsed ms after the request"
}

# SIGINT to the Wine process (a console's Ctrl-C)
interrupt() { kill -INT "$1"; }
# the window's close request (WM_CLOSE), as Windows' taskkill sends it without /f
close_window() { "$WINE" taskkill /im strikk.exe; }

black=$(head -c $((640 * 480 * 3)) /dev/zero | md5sum)
stop_case ctrl-c "$CTRL_C_STATUS" interrupt
stop_case close 0 close_window
finish
