#!/bin/bash
# strikk.exe from the release zip on a 1920x1080 screen under Wine (Xvfb at 24
# bits, no window manager), in repeat mode. Each step waits (within a
# generous limit) until a screenshot shows the title or the end picture where
# the fit puts it: everything else of the screen or window black, the 640x480
# pixels sampled at the centres of their scaled rectangles equal to the media
# picture as the render shows it (desktop_fitted, as desktop.screens checks
# the Linux program):
#   - full screen at start: 1440x1080 in the middle (x3, smoothly down to x2.25);
#   - F11: a window whose client area is the rule's 1280x960, the picture x2;
#   - the window resized to 1300x1000: x2 with bars all round;
#   - F11 again: full screen, the next cycle's title there;
#   - Alt+Enter with its four key events waiting at once, as a busy display
#     thread finds a quick hand's: the window at its 1300x1000, and again
#     full screen; Esc: status 0, nothing on standard error;
#   - a window at start through an allegro.cfg beside the program.
# The window's client area, its resizes and the keys go through winctl.exe in
# the same Wine session (Wine draws unmanaged windows' frames itself, and X
# gives them neither focus nor resizes).
# Usage: screens.sh BUILD WORK DESKTOP_FITTED
set -u
BUILD=$1 WORK=$2 FITTED=$3
. "$(dirname "$0")/lib.sh"
MEDIA=$BUILD/tools/media/work
WINCTL=$BUILD/windows/build/winctl.exe

start_xvfb 1920x1080x24
start_pulse
unpack_zip "$WORK/zip"

# room full|window: the screen, or the window's client area, as X,Y,W,H
room() {
  if [ "$1" = full ]; then echo "0,0,1920,1080"; return; fi
  "$WINE" "$WINCTL" rect 2>/dev/null | tr -d '\r'
}

# shows LABEL ROOM PLACE MODE SECONDS: waits until a screenshot shows the
# picture LABEL (title, end) in the room (full, window) at PLACE (X,Y,W,H
# within the room, or "all"); the last try's screenshot and report stay in WORK
shows() {
  local label=$1 where=$2 place=$3 mode=$4 limit=$5 shot="$WORK/$run-$step.ppm" r rect deadline
  deadline=$(( $(date +%s) + limit ))
  while :; do
    r=$(room "$where")
    if [ -n "$r" ] && import -window root -depth 8 "ppm:$shot" 2>/dev/null; then
      if [ "$place" = all ]; then rect=$r; else
        IFS=, read -r rx ry _ _ <<<"$r"; IFS=, read -r px py pw ph <<<"$place"
        rect="$((rx + px)),$((ry + py)),$pw,$ph"
      fi
      "$FITTED" "$MEDIA/$label.bmp" "$shot" "$r" "$rect" "$mode" >"$WORK/$run-$step.txt" 2>&1 && {
        echo "$run: $step: $label in the $where ($r) at $rect, $(( $(date +%s) - run_start )) s into the run"
        rm -f "$shot"; return 0; }
    fi
    [ "$(date +%s)" -lt "$deadline" ] || break
    sleep 0.2
  done
  fail "$run" "$step: no screenshot showed $label in the $where at ${rect:-?} within $limit s: $(tail -1 "$WORK/$run-$step.txt" 2>/dev/null)"
  return 1
}

# sized X,Y,W,H|W,H SECONDS: waits until the client area is X,Y,W,H, or of W x H
sized() {
  local want=$1 limit=$2 got deadline
  deadline=$(( $(date +%s) + limit ))
  while :; do
    got=$(room window)
    case $want in *,*,*,*) ;; *) got=$(echo "$got" | cut -d, -f3,4) ;; esac
    [ "$got" = "$want" ] && { echo "$run: $step: client area $want"; return 0; }
    [ "$(date +%s)" -lt "$deadline" ] || break
    sleep 0.2
  done
  fail "$run" "$step: the client area is ${got:-?}, not $want within $limit s"
  return 1
}

# play NAME: strikk.exe in repeat mode from the unpacked zip
play() {
  run=$1
  (cd "$WORK/zip" && exec "$WINE" ./strikk.exe loop >"$WORK/$run.out" 2>"$WORK/$run.err") &
  program=$!
  started_pids="$started_pids $program"
  run_start=$(date +%s)
}

# ends: Esc ends the program with status 0 and nothing on standard error
ends() {
  local status
  for _ in $(seq 5); do
    "$WINE" "$WINCTL" key esc >/dev/null 2>&1
    for _ in $(seq 20); do kill -0 "$program" 2>/dev/null || break 2; sleep 0.1; done
  done
  if kill -0 "$program" 2>/dev/null; then
    fail "$run" "Esc did not end the program"; kill "$program"; wait "$program"; return
  fi
  wait "$program"; status=$?
  [ "$status" -eq 0 ] || fail "$run" "Esc ended the program with status $status"
  [ -z "$(our_lines "$WORK/$run.err")" ] || fail "$run" "standard error: $(our_lines "$WORK/$run.err" | head -3)"
  echo "$run: Esc ended the program with status $status"
}

# full screen at start, F11 to the window, a resize, F11 back, Alt+Enter there and back
play full
step=title-full shows title full 240,0,1440,1080 smooth 40
step=end-full   shows end full 240,0,1440,1080 smooth 40
step=end-window; "$WINE" "$WINCTL" key f11
shows end window all sharp 5
[ "$(room window | cut -d, -f3,4)" = "1280,960" ] || fail full "the window's client area is $(room window), want 1280x960"
step=end-resized; "$WINE" "$WINCTL" size 1300 1000
shows end window 10,20,1280,960 sharp 5
# F11 again: the next cycle's title in full screen (the end picture's hold
# may be over by then on a busy machine)
step=next-title-full; "$WINE" "$WINCTL" key f11
shows title full 240,0,1440,1080 smooth 40
# (twice there and back: a program that reads SDL's present modifiers misses
# some of them, not every one)
for round in 1 2; do
  step=alt-enter-window-$round; "$WINE" "$WINCTL" chord alt enter
  sized 1300,1000 10
  step=alt-enter-full-$round; "$WINE" "$WINCTL" chord alt enter
  sized 0,0,1920,1080 10
done
ends

# a window at start, chosen in an allegro.cfg beside the program
printf '[graphics]\r\ngfx_card = WIND\r\n' >"$WORK/zip/allegro.cfg"
play window
step=title-window shows title window all sharp 40
[ "$(room window | cut -d, -f3,4)" = "1280,960" ] || fail window "the window's client area is $(room window), want 1280x960"
ends
finish
