#!/bin/bash
# Every way of ending the show early, against the real program: Esc, the
# window's close button, Ctrl+Alt+End and the signals, in both run modes, in
# full screen and in a window, and while the show draws without resting. Each
# case wants its exact end (status 0, or death by the signal, which a shell
# reports as 128 + its number), nothing on standard error, no core dump, and
# Allegro shut down: the WAV stand-in writes its header's lengths only when
# the sound device is closed, so a header that counts every byte written shows it.
# Keys and close requests go to whatever Allegro window is on the display, so
# the cases run one at a time on a display of their own.
# usage: stop.sh STRIKK STRIKK_SEAM STOPPER FIXTURES STAND_INS_DIR
set -uo pipefail
program="$1"; seam="$2"; stopper="$3"; fixtures="$4"; stand_ins="$5"
if [ "${STRIKK_STOP_DISPLAY:-}" != "$stand_ins" ]; then
  export STRIKK_STOP_DISPLAY="$stand_ins"
  exec "$(dirname "$0")/../../scripts/headless.sh" --force --out "$stand_ins" "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

window="$(allegro_cfg window '[graphics]' 'gfx_card = XWIN')"

# name | runner | arguments | setup | action | how it must end
#   action: "key KEYS" (xdotool, repeated until the program ends), "close"
#   (WM_DELETE_WINDOW, repeated), or a signal name sent once
# the seam's rests return at once, so there only the screen updates can stop it
cases=(
  "Esc, single play|$program|||key Escape|exit 0"
  "Esc, repeat mode|$program|loop||key Escape|exit 0"
  "close button, single play|$program|||close|exit 0"
  "close button, repeat mode|$program|loop||close|exit 0"
  "Ctrl+Alt+End, repeat mode|$program|loop||key ctrl+alt+End|exit 0"
  "SIGINT, single play|$program|||INT|signal 2"
  "SIGINT, repeat mode|$program|loop||INT|signal 2"
  "SIGTERM, single play|$program|||TERM|signal 15"
  "SIGTERM, repeat mode|$program|loop||TERM|signal 15"
  "SIGHUP, repeat mode|$program|loop||HUP|signal 1"
  "Esc in a window|$program|loop|ALLEGRO=$window|key Escape|exit 0"
  "close button of a window|$program|loop|ALLEGRO=$window|close|exit 0"
  "SIGINT in a window|$program|loop|ALLEGRO=$window|INT|signal 2"
  "Esc while drawing|$seam|loop||key Escape|exit 0"
  "SIGINT while drawing|$seam|loop||INT|signal 2"
  "SIGTERM while drawing|$seam|loop||TERM|signal 15"
)

# allegro_up: true once the show's window is on the display: the program's
# (SDL's, class "strikk") or the seam's (Allegro's X11 drivers, class "allegro")
allegro_up() { xwininfo -root -children 2>/dev/null | grep -q -e '("strikk" "strikk")' -e '("allegro" "Allegro")'; }

# ended_within PID N: true once PID has ended, looking every 20 ms, N times at most
ended_within() {
  local n
  for ((n = 0; n < $2; n++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.02; done
  ! kill -0 "$1" 2>/dev/null
}

for i in "${!cases[@]}"; do
  IFS='|' read -r name runner args setup action want <<<"${cases[$i]}"
  dir="$(workdir "case-$i" "$fixtures/good.wee")"

  # a WAV stand-in of this case's own, when the stand-ins are in use
  sound_env=""
  if [ -n "${STRIKK_CAPTURE:-}" ]; then
    sed "s|file \"[^\"]*\"|file \"$dir/capture.wav\"|" "${ALSA_CONFIG_PATH##*:}" >"$dir/asound.conf"
    sound_env="ALSA_CONFIG_PATH=${STRIKK_ALSA_BASE:-/usr/share/alsa/alsa.conf}:$dir/asound.conf"
  fi

  # shellcheck disable=SC2086 # $args holds the words of the command line
  (cd "$dir" && ulimit -c unlimited && exec env $sound_env $setup "$stopper" run "$dir/pid" "$runner" $args \
    >"$dir/how" 2>"$dir/err") &
  run=$!

  # the show under way: its window up, start-up finished
  for _ in $(seq 300); do allegro_up && [ -s "$dir/pid" ] && break; sleep 0.1; done
  sleep 1
  pid="$(cat "$dir/pid" 2>/dev/null)"
  started="$(date +%s%N)"
  case "$action" in
    key*|close)
      # a press before the show has armed its keys would be lost: repeat until it ends
      for _ in $(seq 20); do
        started="$(date +%s%N)"
        # shellcheck disable=SC2086 # the words after "key" are xdotool's arguments
        if [ "$action" = close ]; then "$stopper" close; else xdotool key ${action#key }; fi
        ended_within "$run" 25 && break
      done ;;
    *) kill -s "$action" "$pid" ;;
  esac
  if ! ended_within "$run" 500; then
    fail "$name" "still running 10 s after the request"
    kill -KILL "$pid"; wait "$run"; continue
  fi
  wait "$run"
  elapsed=$(( ($(date +%s%N) - started) / 1000000 ))

  how="$(cat "$dir/how")"
  err="$(our_lines "$dir/err")"
  [ "$how" = "$want" ] || fail "$name" "ended with '$how', want '$want'"
  [ -z "$err" ] || fail "$name" "standard error: $err"
  ! compgen -G "$dir/core*" >/dev/null || fail "$name" "left a core file"
  if [ -n "$sound_env" ] && ! wav_closed "$dir/capture.wav"; then
    fail "$name" "the sound device was not closed (capture.wav's header: $(od -A n -t u4 -j 40 -N 4 "$dir/capture.wav"))"
  fi
  echo "$name: $how, $elapsed ms after the request"
done
finish
