#!/bin/bash
# The live program on today's desktops, each run a script of steps against the
# real program, its media and a real display server:
#   - sway (Wayland, headless, pixman renderer, run as nobody since it refuses
#     root) at 1920x1080 scale 1 (full screen at start) and 3840x2160 scale 2
#     (a window at start, through allegro.cfg); the program native on
#     Wayland, its sound through a PulseAudio null sink that is recorded;
#   - Xvfb 1920x1080 at 24 bits with no window manager, a window at start.
# Each step waits (within a generous limit) until a screenshot shows the
# picture where it must be: every pixel of the window or screen outside it
# black, the 640x480 pixels sampled at the centres of their scaled rectangles
# (every device pixel at a whole-number scale) equal to the media picture as
# the render shows it. Steps switch between full screen and a window (F11 on
# X), resize the window, and end the program (Esc on X, the close button on
# Wayland), which must end with status 0 and nothing on standard error. The
# recorded sound must be heard in every second from the title to the end of
# the music.
# With PART `compositors`, the runs on the other compositors instead:
#   - Weston (its X11 back end over an Xvfb of its own, which has a seat like
#     a Weston desktop): a short play switched to a window and back by F11
#     and ended by Esc, one ended by SIGTERM in the shake, and one whole play
#     that ends by itself; Esc and the end where the program died by SIGSEGV
#     when its window closed; and its headless back end, which has no seat
#     (SDL's video start crashes there): status 1 and the message instead;
#   - KWin (its X11 back end over an Xvfb of its own, the screenshots the X
#     server's; a plain copy of its binary, since this sandbox refuses the
#     file capability it is installed with), its scripts through its D-Bus
#     session: a short play switched to a window and back by KWin and ended
#     by the close button's request, and one whole play that ends by itself.
# usage: desktop.sh BUILD_DIR DESKTOP_FITTED WORK [screens|compositors]
set -uo pipefail
build="$(cd "$1" && pwd)"; fitted="$2"; work="$3"; part="${4:-screens}"
here="$(cd "$(dirname "$0")" && pwd)"
media="$build/tools/media/work"
rm -rf "$work"; mkdir -p "$work"

failures=0
fail() { echo "FAIL [$run] $*"; failures=$((failures + 1)); }

# private runtime directories, removed with every process started here
tmp="$(mktemp -d)"
chmod 755 "$tmp"  # sway, run as nobody, keeps its runtime directory inside
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  [ -z "${kwin_session:-}" ] || wait "$kwin_session"
  rm -rf "$tmp"
}
trap cleanup EXIT

# ---------------------------------------------------------------------------
# the display servers and the sound server

# sway as nobody, on a runtime directory of its own; the program reaches it by
# the socket's full path and keeps a runtime directory of its own
start_sway() {
  local dir="$tmp/sway"
  mkdir -p "$dir" && chown 65534:65534 "$dir" && chmod 700 "$dir"
  cat >"$tmp/sway.cfg" <<'CFG'
xwayland disable
output HEADLESS-1 mode 1920x1080 scale 1 bg #336699 solid_color
default_border none
default_floating_border none
for_window [title="^strikk$"] floating enable
CFG
  chmod 644 "$tmp/sway.cfg"
  env -i PATH="$PATH" XDG_RUNTIME_DIR="$dir" HOME="$dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$tmp/sway.cfg" \
    >"$work/sway.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$dir/wayland-1" ] && compgen -G "$dir/sway-ipc.*.sock" >/dev/null && break; sleep 0.1; done
  [ -S "$dir/wayland-1" ] || { echo "sway did not start (see $work/sway.log)"; exit 1; }
  wayland_socket="$dir/wayland-1"
  SWAYSOCK="$(compgen -G "$dir/sway-ipc.*.sock" | head -1)"
  export SWAYSOCK
  sway_dir="$dir"
}

# The sound stand-in (scripts/sound.sh): a PulseAudio server of this test's
# own with one null sink, `show`
. "$(dirname "$0")/../../scripts/sound.sh"
start_pulse() {
  sound_start "$tmp/pulse" show || exit 1
  pids+=("$sound_server_pid")
  pulse_server="$PULSE_SERVER"
}

# Xvfb at 1920x1080x24 on a free display; its number in $x_display
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/xdisplay" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/xdisplay" ] && break; sleep 0.05; done
  [ -s "$tmp/xdisplay" ] || { echo "Xvfb did not start (see $work/xvfb.log)"; exit 1; }
  x_display=":$(cat "$tmp/xdisplay")"
}

# Weston's X11 back end at 1920x1080 on an Xvfb of its own, which the
# program's keys and the screenshots go through ($x_display)
start_weston() {
  local dir="$tmp/weston"
  mkdir -p "$dir" && chmod 700 "$dir"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/weston-xdisplay" 2>"$work/weston-xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/weston-xdisplay" ] && break; sleep 0.05; done
  [ -s "$tmp/weston-xdisplay" ] || { echo "Xvfb did not start (see $work/weston-xvfb.log)"; exit 1; }
  x_display=":$(cat "$tmp/weston-xdisplay")"
  DISPLAY="$x_display" XDG_RUNTIME_DIR="$dir" weston --backend=x11-backend.so --use-pixman --width=1920 \
    --height=1080 --socket=wayland-strikk --idle-time=0 >"$work/weston.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$dir/wayland-strikk" ] && break; sleep 0.1; done
  [ -S "$dir/wayland-strikk" ] || { echo "Weston did not start (see $work/weston.log)"; exit 1; }
  wayland_socket="$dir/wayland-strikk"
}

# KWin's X11 back end at 1920x1080 on an Xvfb of its own, which the
# screenshots are taken from ($x_display; KWin 6 takes none itself without
# OpenGL), in a D-Bus session of its own ($kwin_bus) for its scripts
start_kwin() {
  local dir="$tmp/kwin"
  mkdir -p "$dir/rt" && chmod 700 "$dir/rt"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/kwin-xdisplay" 2>"$work/kwin-xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/kwin-xdisplay" ] && break; sleep 0.05; done
  [ -s "$tmp/kwin-xdisplay" ] || { echo "Xvfb did not start (see $work/kwin-xvfb.log)"; exit 1; }
  x_display=":$(cat "$tmp/kwin-xdisplay")"
  cp "$(command -v kwin_wayland)" "$dir/kwin_wayland"
  DISPLAY="$x_display" XDG_RUNTIME_DIR="$dir/rt" dbus-run-session -- sh -c \
    'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1/bus"; echo $$ >"$1/pid"; exec "$1/kwin_wayland" --x11-display "$DISPLAY" \
       --width 1920 --height 1080 --socket wayland-strikk' sh "$dir" >"$work/kwin.log" 2>&1 &
  # the session ends with KWin and takes its bus along (killed itself, it would leave the bus)
  kwin_session=$!
  for _ in $(seq 150); do [ -S "$dir/rt/wayland-strikk" ] && [ -s "$dir/pid" ] && break; sleep 0.1; done
  [ -s "$dir/pid" ] && pids+=("$(cat "$dir/pid")")
  [ -S "$dir/rt/wayland-strikk" ] || { echo "KWin did not start (see $work/kwin.log)"; exit 1; }
  wayland_socket="$dir/rt/wayland-strikk"
  kwin_bus="$(cat "$dir/bus")"
}

# ---------------------------------------------------------------------------
# what the steps look at

# shoot FILE: a screenshot of the current server as a binary PPM
shoot() {
  if [ "$server" = sway ]; then
    XDG_RUNTIME_DIR="$sway_dir" WAYLAND_DISPLAY=wayland-1 grim -t ppm "$1" 2>/dev/null
  else
    DISPLAY="$x_display" import -window root -depth 8 "ppm:$1" 2>/dev/null
  fi
}

# room full|window: the screen, or the program's window, as X,Y,W,H in device pixels
room() {
  if [ "$1" = full ]; then echo "0,0,$screen_w,$screen_h"; return; fi
  if [ "$server" = sway ]; then
    swaymsg -t get_tree | python3 -c '
import json, sys
scale = int(sys.argv[1])
def find(n):
    if n.get("name") == "strikk" and n.get("pid"):
        return n
    for c in n.get("nodes", []) + n.get("floating_nodes", []):
        f = find(c)
        if f:
            return f
w = find(json.load(sys.stdin))
if not w:
    sys.exit(1)  # not mapped yet, or gone: the caller tries again and says so
r = w["rect"]
print("%d,%d,%d,%d" % (r["x"] * scale, r["y"] * scale, r["width"] * scale, r["height"] * scale))' "$scale"
  else
    DISPLAY="$x_display" xwininfo -name strikk 2>/dev/null |
      awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2}
           END { if (w) print x "," y "," w "," h }'
  fi
}

# shows LABEL ROOM PLACE MODE SECONDS: waits until a screenshot shows the
# picture LABEL (title, end) in the room (full, window) at PLACE (X,Y,W,H
# within the room, or "all" for the whole room); the last try's screenshot
# and report stay in $work
shows() {
  local label="$1" where="$2" place="$3" mode="$4" limit="$5" shot="$work/$run-$step.ppm" r rect deadline
  deadline=$(( $(date +%s) + limit ))
  while :; do
    r="$(room "$where")"
    if [ -n "$r" ] && shoot "$shot"; then
      if [ "$place" = all ]; then rect="$r"; else
        IFS=, read -r rx ry _ _ <<<"$r"; IFS=, read -r px py pw ph <<<"$place"
        rect="$((rx + px)),$((ry + py)),$pw,$ph"
      fi
      "$fitted" "$media/$label.bmp" "$shot" "$r" "$rect" "$mode" >"$work/$run-$step.txt" 2>&1 && {
        echo "$run: $step: $label in the $where ($r) at $rect, $(( $(date +%s) - run_start )) s into the run"
        rm -f "$shot"; return 0; }
    fi
    [ "$(date +%s)" -lt "$deadline" ] || break
    sleep 0.2
  done
  if [ -z "$r" ]; then
    fail "$step: no window titled strikk on the screen within $limit s"
  else
    fail "$step: no screenshot showed $label in the $where at ${rect:-?} within $limit s: $(tail -1 "$work/$run-$step.txt" 2>/dev/null)"
  fi
  return 1
}

# key NAME: a key press on the X server
key() { DISPLAY="$x_display" xdotool key "$1"; }

# toggle: full screen and back; F11 on X, the compositor's own switch on
# Wayland (SDL 2.26's Wayland keyboard crashes on the keymap a virtual
# keyboard such as wtype's sends)
toggle() {
  if [ "$server" = sway ]; then swaymsg '[title="^strikk$"] fullscreen toggle' >/dev/null; else key F11; fi
}

# ---------------------------------------------------------------------------
# the runs

# play NAME ARGS...: starts the program in repeat mode on the current server
play() { launch "$1" loop "${@:2}"; }

# launch NAME MODE ENV...: starts the program on the current server with
# MODE as its argument ("loop", or "" for one play) and ENV's variables
launch() {
  run="$1"; local mode="$2"; shift 2
  local rt="$tmp/rt-$run"
  mkdir -p "$rt" && chmod 700 "$rt"
  # shellcheck disable=SC2086 # an empty MODE is no argument
  (cd "$build" && exec env XDG_RUNTIME_DIR="$rt" "$@" ./strikk $mode >"$work/$run.out" 2>"$work/$run.err") &
  program=$!
  run_start=$(date +%s)
}

# reaped HOW WANT: the program has ended, by HOW, with status WANT and nothing
# on standard error; one still running is killed and fails
reaped() {
  local status
  if kill -0 "$program" 2>/dev/null; then
    fail "$1 did not end the program"; kill -KILL "$program"; wait "$program"; return 1
  fi
  wait "$program"; status=$?
  [ "$status" -eq "$2" ] || fail "$1 ended the program with status $status, want $2"
  [ ! -s "$work/$run.err" ] || fail "standard error: $(head -3 "$work/$run.err")"
}

# ends: Esc on X, the window's close button on Wayland, end the program with
# status 0 and nothing on standard error
ends() {
  local how=Esc
  [ "$server" = sway ] || [ "$server" = kwin ] && how="the close button"
  for _ in $(seq 10); do
    if [ "$server" = sway ]; then swaymsg '[title="^strikk$"] kill' >/dev/null
    elif [ "$server" = kwin ]; then DBUS_SESSION_BUS_ADDRESS="$kwin_bus" "$here/kwin.py" close
    else key Escape; fi
    for _ in $(seq 20); do kill -0 "$program" 2>/dev/null || break 2; sleep 0.1; done
  done
  reaped "$how" 0 && echo "$run: $how ended the program"
}

# finishes LIMIT: a single play ends by itself within LIMIT s, with status 0
# and nothing on standard error
finishes() {
  local deadline=$(( $(date +%s) + $1 ))
  while kill -0 "$program" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do sleep 0.2; done
  reaped "the end of the show (within $1 s)" 0 &&
    echo "$run: the show ended by itself, $(( $(date +%s) - run_start )) s into the run"
}

# signalled SECONDS: SIGTERM SECONDS from now ends the program by that signal
# (status 143) within 3 s, nothing on standard error
signalled() {
  sleep "$1"
  kill -TERM "$program"
  for _ in $(seq 30); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
  reaped "SIGTERM (within 3 s)" 143 &&
    echo "$run: SIGTERM ended the program, $(( $(date +%s) - run_start )) s into the run"
}

# single NAME ENV...: starts the program for one play on the current server
single() { launch "$1" "" "${@:2}"; }

# the result of the runs
verdict() {
  if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed; screenshots and reports are in $work"; exit 1; fi
  echo "all checks passed"
  exit 0
}

# heard WAV: the sound is heard in every second from its first sound (the
# title) to 34 s later, where the music has its last second
heard() {
  python3 - "$1" <<'PY'
import math, struct, sys, wave
w = wave.open(sys.argv[1])
rate, channels = w.getframerate(), w.getnchannels()
data = w.readframes(w.getnframes())
samples = struct.unpack(f"<{len(data) // 2}h", data)[::channels]
start = next((i for i, s in enumerate(samples) if abs(s) > 300), None)
if start is None:
    print("no sound at all"); sys.exit(1)
quiet = []
for k in range(34):
    part = samples[start + k * rate:start + (k + 1) * rate]
    rms = math.sqrt(sum(s * s for s in part) / max(1, len(part))) / 32768
    db = 20 * math.log10(rms) if rms > 0 else -200
    if db < -45:
        quiet.append(f"{k} s ({db:.0f} dBFS)")
print(f"first sound at {start / rate:.2f} s of the recording; silent seconds after it: {', '.join(quiet) or 'none'}")
sys.exit(1 if quiet else 0)
PY
}

# Weston: a short play through F11 to a window and back, ended by Esc, then a
# whole play that ends by itself; KWin: a short play switched to a window and
# back, ended by the close request, then a whole play; full screen 1440x1080
# with bars on both
if [ "$part" = compositors ]; then
  server=weston scale=1 screen_w=1920 screen_h=1080
  start_weston
  start_pulse
  play weston-esc WAYLAND_DISPLAY="$wayland_socket" PULSE_SERVER="$pulse_server" SDL_AUDIODRIVER=pulseaudio
  step=title-full shows title full 240,0,1440,1080 smooth 20
  key F11; sleep 1; key F11; sleep 1
  ends
  # the shake runs from about 17 s to 26 s after the title shows
  play weston-signal WAYLAND_DISPLAY="$wayland_socket" PULSE_SERVER="$pulse_server" SDL_AUDIODRIVER=pulseaudio
  step=title-full shows title full 240,0,1440,1080 smooth 20
  signalled 21
  single weston-end WAYLAND_DISPLAY="$wayland_socket" PULSE_SERVER="$pulse_server" SDL_AUDIODRIVER=pulseaudio
  step=title-full shows title full 240,0,1440,1080 smooth 20
  step=end-full   shows end full 240,0,1440,1080 smooth 60
  finishes 30

  # Weston's headless back end offers no seat, where SDL's video start crashes:
  # without X to fall back to, the program says why and ends with status 1
  mkdir -p "$tmp/headless" && chmod 700 "$tmp/headless"
  XDG_RUNTIME_DIR="$tmp/headless" weston --backend=headless-backend.so --width=1920 --height=1080 \
    --socket=wayland-strikk --idle-time=0 >"$work/weston-headless.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$tmp/headless/wayland-strikk" ] && break; sleep 0.1; done
  run=weston-seatless
  (cd "$build" && exec env -u DISPLAY XDG_RUNTIME_DIR="$tmp/headless" WAYLAND_DISPLAY=wayland-strikk \
     SDL_AUDIODRIVER=dummy timeout -s KILL 30 ./strikk >"$work/$run.out" 2>"$work/$run.err")
  status=$?
  want="strikk: allegro_init failed: the Wayland display server offers no seat"
  [ "$status" -eq 1 ] && [ "$(cat "$work/$run.err")" = "$want" ] ||
    fail "status $status, standard error '$(head -3 "$work/$run.err")', want 1 and '$want'"
  echo "$run: ended with status $status: $(cat "$work/$run.err")"

  server=kwin
  start_kwin
  play kwin-close WAYLAND_DISPLAY="$wayland_socket" PULSE_SERVER="$pulse_server" SDL_AUDIODRIVER=pulseaudio
  step=title-full shows title full 240,0,1440,1080 smooth 20
  step=end-full   shows end full 240,0,1440,1080 smooth 40
  # a window asks KWin for its borders, which KWin without a decoration
  # plugin leaves to the program (SDL then maps the window anew with libdecor)
  DBUS_SESSION_BUS_ADDRESS="$kwin_bus" "$here/kwin.py" full off || fail "KWin's script to leave full screen failed"
  sleep 2
  DBUS_SESSION_BUS_ADDRESS="$kwin_bus" "$here/kwin.py" full on || fail "KWin's script to go full screen failed"
  step=end-full-again shows end full 240,0,1440,1080 smooth 8
  ends
  single kwin-end WAYLAND_DISPLAY="$wayland_socket" PULSE_SERVER="$pulse_server" SDL_AUDIODRIVER=pulseaudio
  step=title-full shows title full 240,0,1440,1080 smooth 20
  step=end-full   shows end full 240,0,1440,1080 smooth 60
  finishes 30
  verdict
fi

# Wayland, 1920x1080 at scale 1: full screen by default, then a window of 2x
# the picture, a resize refits it with bars around, and the sound reaches the
# null sink from the title to the end of the music
server=sway scale=1 screen_w=1920 screen_h=1080
start_sway
start_pulse
sound_record "$work/sway-1080.wav" || exit 1
pids+=("$sound_recorder_pid" "$sound_sampler_pid")
started=$(date +%s)
play sway-1080 WAYLAND_DISPLAY="$wayland_socket" PULSE_SERVER="$pulse_server" SDL_AUDIODRIVER=pulseaudio
step=title-full  shows title full 240,0,1440,1080 smooth 20
step=end-full    shows end full 240,0,1440,1080 smooth 40
step=end-window; toggle
shows end window all sharp 5
# out of full screen the window has its own size again (where it goes is the
# compositor's choice, but all of it on the screen, as shows checked)
size="$(room window | cut -d, -f3,4)"
[ "$size" = 1280,960 ] || fail "the window out of full screen is ${size:-gone}, want 1280,960"
step=end-resized; swaymsg '[title="^strikk$"] resize set 1300 1000, move position center' >/dev/null
shows end window 10,20,1280,960 sharp 5
# the next title: the music of the first cycle is over
step=next-title; toggle
shows title full 240,0,1440,1080 smooth $((started + 60 - $(date +%s)))
ends
sound_record_stop
heard "$work/sway-1080.wav" || fail "the sound did not reach the null sink from the title to the end of the music"

# Wayland, 3840x2160 at scale 2, a window at start (allegro.cfg): the picture
# in device pixels, 4 times in the window (1280x960 of the compositor's
# units), 2.92 times (the smooth stage) in the window resized to 1000x700
# units, 4.5 times in full screen
swaymsg output HEADLESS-1 mode 3840x2160 scale 2 >/dev/null
server=sway scale=2 screen_w=3840 screen_h=2160
mkdir -p "$tmp/cfg"
printf '[graphics]\ngfx_card = WIND\n' >"$tmp/cfg/allegro.cfg"
play sway-4k WAYLAND_DISPLAY="$wayland_socket" PULSE_SERVER="$pulse_server" SDL_AUDIODRIVER=pulseaudio \
  ALLEGRO="$tmp/cfg"
step=title-window shows title window all sharp 20
step=end-window   shows end window all sharp 40
step=end-resized; swaymsg '[title="^strikk$"] resize set 1000 700, move position center' >/dev/null
shows end window 66,0,1867,1400 smooth 5
step=end-full; toggle
shows end full 480,0,2880,2160 smooth 5
step=next-title   shows title full 480,0,2880,2160 smooth 30
ends

# X11 without a window manager, 1920x1080: a window at start (allegro.cfg),
# 1280x960 in the middle; F11 to full screen and back, Alt+Enter to full screen
server=x scale=1 screen_w=1920 screen_h=1080
start_xvfb
play x-1080 DISPLAY="$x_display" ALLEGRO="$tmp/cfg" SDL_AUDIODRIVER=pulseaudio PULSE_SERVER="$pulse_server"
step=title-window shows title window all sharp 20
[ "$(room window)" = "320,60,1280,960" ] || fail "the window at start is $(room window), want 320,60,1280,960"
step=title-full; toggle
shows title full 240,0,1440,1080 smooth 5
step=end-full     shows end full 240,0,1440,1080 smooth 40
step=end-window; toggle
shows end window all sharp 5
step=end-full-alt-enter; key alt+Return
shows end full 240,0,1440,1080 smooth 5
ends

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed; screenshots and reports are in $work"; exit 1; fi
echo "all checks passed"
