# The stand for hot-plug runs, sourced by hotplug.sh and scripts/soak-hotplug.sh:
# screens that can be plugged, unplugged and resized (a sway whose outputs
# are windows of a headless sway), a PulseAudio null sink that can be removed
# and made again, recordings of it, and the looping program on them.
# Everything started here is stopped by stand_stop.

stand_pids=()
program=""
recorder=""
recording_file=""
prober=""
media="$build/tools/media/work"

# stand_start WORK [MODE]: both compositors as nobody, on runtime folders of
# their own, the outer one's screen at MODE (1920x1080 unless given), and a
# PulseAudio server with the sink `show`, on a socket of its own
stand_start() {
  stand_work="$1"
  local mode="${2:-1920x1080}"
  stand_tmp="$(mktemp -d)"
  chmod 755 "$stand_tmp"
  local name
  for name in outer inner; do
    mkdir -p "$stand_tmp/$name" && chown 65534:65534 "$stand_tmp/$name" && chmod 700 "$stand_tmp/$name"
  done
  cat >"$stand_tmp/outer.cfg" <<CFG
xwayland disable
output HEADLESS-1 mode $mode scale 1 bg #000000 solid_color
default_border none
CFG
  cat >"$stand_tmp/inner.cfg" <<'CFG'
xwayland disable
output * bg #336699 solid_color
default_border none
default_floating_border none
CFG
  chmod 644 "$stand_tmp"/*.cfg
  env -i PATH="$PATH" XDG_RUNTIME_DIR="$stand_tmp/outer" HOME="$stand_tmp/outer" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman setpriv --reuid=65534 --regid=65534 --clear-groups \
    sway -c "$stand_tmp/outer.cfg" >"$stand_work/outer.log" 2>&1 &
  stand_pids+=($!)
  stand_wait_sway outer || return 1
  env -i PATH="$PATH" XDG_RUNTIME_DIR="$stand_tmp/inner" HOME="$stand_tmp/inner" WLR_BACKENDS=wayland \
    WAYLAND_DISPLAY="$stand_tmp/outer/wayland-1" WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$stand_tmp/inner.cfg" >"$stand_work/inner.log" 2>&1 &
  stand_pids+=($!)
  stand_wait_sway inner || return 1

  mkdir -p "$stand_tmp/pulse/home" && chmod 700 "$stand_tmp/pulse"
  HOME="$stand_tmp/pulse/home" XDG_RUNTIME_DIR="$stand_tmp/pulse" pulseaudio -n --daemonize=no \
    --exit-idle-time=-1 --disallow-exit --use-pid-file=no --system=no -F /dev/null \
    --load="module-native-protocol-unix socket=$stand_tmp/pulse/native" >"$stand_work/pulse.log" 2>&1 &
  stand_pids+=($!)
  for _ in $(seq 100); do [ -S "$stand_tmp/pulse/native" ] && break; sleep 0.1; done
  [ -S "$stand_tmp/pulse/native" ] || { echo "PulseAudio did not start (see $stand_work/pulse.log)"; return 1; }
  pulse_server="unix:$stand_tmp/pulse/native"
  sink_make
  screen_w=${mode%x*} screen_h=${mode#*x}
}

# stand_wait_sway outer|inner: until its socket and its IPC socket are there
stand_wait_sway() {
  local dir="$stand_tmp/$1"
  for _ in $(seq 150); do
    [ -S "$dir/wayland-1" ] && compgen -G "$dir/sway-ipc.*.sock" >/dev/null && return 0
    sleep 0.1
  done
  echo "sway ($1) did not start (see $stand_work/$1.log)"
  return 1
}

# Stops the program, the recorder and the servers, and removes their folders.
stand_stop() {
  local p
  for p in $program $recorder $prober; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  for p in "${stand_pids[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${stand_pids[@]}"; do wait "$p" 2>/dev/null; done
  [ -n "${stand_tmp:-}" ] && rm -rf "$stand_tmp"
}

# The inner compositor ends, as a compositor that crashes or is stopped.
stand_kill_inner() { kill "${stand_pids[1]}"; wait "${stand_pids[1]}" 2>/dev/null; }

# outer|inner MESSAGE...: a command to either compositor
outer() { swaymsg -s "$(compgen -G "$stand_tmp/outer/sway-ipc.*.sock" | head -1)" "$@" >/dev/null; }
inner() { swaymsg -s "$(compgen -G "$stand_tmp/inner/sway-ipc.*.sock" | head -1)" "$@" >/dev/null; }

# The inner compositor's outputs, one a line.
inner_outputs() {
  swaymsg -s "$(compgen -G "$stand_tmp/inner/sway-ipc.*.sock" | head -1)" -t get_outputs |
    python3 -c 'import json, sys; print("\n".join(o["name"] for o in json.load(sys.stdin)))'
}

# unplug OUTPUT: the inner output's window closed, which removes the output
unplug() { outer "[title=\"wlroots - $1\"] kill"; }

# The sink removed, and made again (the default, as the only one).
sink_remove() {
  local m
  m=$(pactl --server="$pulse_server" list short modules | awk '$2 == "module-null-sink" {print $1}')
  [ -n "$recorder" ] && echo "$EPOCHREALTIME" >"$recording_file.end"
  [ -n "$m" ] && pactl --server="$pulse_server" unload-module "$m"
  [ -n "$recorder" ] && wait "$recorder" 2>/dev/null
  recorder=""
}
sink_make() { pactl --server="$pulse_server" load-module module-null-sink sink_name=show rate=44100 >/dev/null; }

# rec_start WAV: records the sink's monitor from now on, in 10 ms fragments
# so that what the sink plays reaches the file as it comes. Its end, by the
# wall clock, goes to WAV.end when it is stopped or its sink removed: a
# recording on a busy machine loses fragments now and then, so its sounds
# are dated back from its end. Its start goes to WAV.start: parec starts
# recording a while after it is started, so the start is reckoned back from
# the first sound data written (a 44-byte header, 4 bytes a frame).
rec_start() {
  rec_stop
  rm -f "$1"
  recording_file="$1"
  parec --server="$pulse_server" --device=show.monitor --latency-msec=10 --file-format=wav --rate=44100 --channels=2 \
    "$1" &
  recorder=$!
  local size=0 at
  for _ in $(seq 1000); do
    at=$EPOCHREALTIME size=$(stat -c %s "$1" 2>/dev/null || echo 0)
    [ "$size" -gt 44 ] && break
    sleep 0.005
  done
  python3 -c "import sys; print(f'{float(sys.argv[1]) - (int(sys.argv[2]) - 44) / 4 / 44100:.3f}')" "$at" "$size" >"$1.start"
}
rec_stop() {
  [ -n "$recorder" ] || return 0
  echo "$EPOCHREALTIME" >"$recording_file.end"
  kill "$recorder" 2>/dev/null; wait "$recorder" 2>/dev/null; recorder=""
}

# play WORK: the program looping on the inner compositor, its sound to the sink
play() {
  mkdir -p "$stand_tmp/program" && chmod 700 "$stand_tmp/program"
  (cd "$build" && exec env XDG_RUNTIME_DIR="$stand_tmp/program" WAYLAND_DISPLAY="$stand_tmp/inner/wayland-1" \
    PULSE_SERVER="$pulse_server" SDL_AUDIODRIVER=pulseaudio ./strikk loop >"$1/program.out" 2>"$1/program.err") &
  program=$!
}

# alive: the program still runs
alive() { kill -0 "$program" 2>/dev/null && return 0; fail "the program ended: $(tail -2 "$stand_work/program.err")"; return 1; }

# shows LABEL PLACE MODE SECONDS: waits until a screenshot of the inner
# compositor shows the picture LABEL (title, end) full screen at PLACE
# (X,Y,W,H); the wall clock just before that screenshot in $shown_at
shows() {
  local label="$1" place="$2" mode="$3" limit="$4" shot="$stand_work/$step.ppm" deadline at
  deadline=$(( $(date +%s) + limit ))
  while :; do
    at=$EPOCHREALTIME
    if XDG_RUNTIME_DIR="$stand_tmp/inner" WAYLAND_DISPLAY=wayland-1 grim -t ppm "$shot" 2>/dev/null &&
       "$fitted" "$media/$label.bmp" "$shot" "0,0,$screen_w,$screen_h" "$place" "$mode" >"$stand_work/$step.txt" 2>&1; then
      shown_at=$at
      echo "$step: $label at $place on a ${screen_w}x$screen_h screen"
      rm -f "$shot"
      return 0
    fi
    [ "$(date +%s)" -lt "$deadline" ] || break
    sleep 0.1
  done
  fail "$step: no screenshot showed $label at $place within $limit s: $(tail -1 "$stand_work/$step.txt" 2>/dev/null)"
  return 1
}

# ends: the window's close button ends the program with status 0, its
# standard error holding only the notes about the sound device
ends() {
  local status
  for _ in $(seq 10); do
    inner '[title="^strikk$"] kill'
    for _ in $(seq 20); do kill -0 "$program" 2>/dev/null || break 2; sleep 0.1; done
  done
  if kill -0 "$program" 2>/dev/null; then
    fail "the close button did not end the program"; kill -KILL "$program"; wait "$program"; program=""; return
  fi
  wait "$program"; status=$?; program=""
  [ "$status" -eq 0 ] || fail "the close button ended the program with status $status"
  if grep -v -e '^strikk: the sound device went away; the show goes on without sound$' \
       -e '^strikk: a sound device is back; the sound goes on$' "$stand_work/program.err" >"$stand_work/other.err"; then
    fail "standard error: $(head -3 "$stand_work/other.err")"
  fi
  echo "the close button ended the program with status $status"
}

# title_sound WAV first|last: the wall clock of the first sound in the
# recording (dated from its start), or of the last sound that follows 1 s of
# silence (a title, after the quiet end of the cycle before; dated from the
# recording's end). The tune ends 34.5-35.3 s into a cycle, so live that
# quiet lasts 1.4-1.7 s by the machine's pace; nothing else in the show is
# quiet for even 0.3 s.
title_sound() {
  python3 - "$1" "$2" <<'PY'
import struct, sys, wave
w = wave.open(sys.argv[1])
start = float(open(sys.argv[1] + ".start").read())
end = float(open(sys.argv[1] + ".end").read())
rate, channels = w.getframerate(), w.getnchannels()
data = w.readframes(w.getnframes())
samples = struct.unpack(f"<{len(data) // 2}h", data)[::channels]
loud = [i for i, s in enumerate(samples) if abs(s) > 300]
if not loud:
    print("no sound at all"); sys.exit(1)
if sys.argv[2] == "first":
    at = loud[0]
else:
    after_quiet = [b for a, b in zip(loud, loud[1:]) if b - a >= 1.0 * rate]
    if not after_quiet:
        print("no sound after 1 s of silence"); sys.exit(1)
    at = after_quiet[-1]
    print(f"{end - (len(samples) - at) / rate:.3f}")
    sys.exit(0)
print(f"{start + at / rate:.3f}")
PY
}

# probe_start DIR: screenshots at a tenth of the size, one after another, each
# named by the wall clock just before it was taken; probe_stop ends them
probe_start() {
  mkdir -p "$1"
  (while :; do
     XDG_RUNTIME_DIR="$stand_tmp/inner" WAYLAND_DISPLAY=wayland-1 grim -s 0.1 -t ppm "$1/$EPOCHREALTIME.ppm" 2>/dev/null
   done) &
  prober=$!
}
probe_stop() { [ -n "$prober" ] && { kill "$prober" 2>/dev/null; wait "$prober" 2>/dev/null; }; prober=""; }

# picture_change DIR: when the picture last changed after holding still for
# 2 s, from the probe's screenshots: the times of the last screenshot before
# and the first after, by the wall clock
picture_change() {
  python3 - "$1" <<'PY'
import glob, os, sys
frames = []
for f in sorted(glob.glob(os.path.join(sys.argv[1], "*.ppm")), key=lambda f: float(os.path.basename(f)[:-4])):
    data = open(f, "rb").read()
    if len(data) < 20:
        continue
    frames.append((float(os.path.basename(f)[:-4]), data.split(b"\n", 3)[3]))
change, still_since = None, None
for (t0, a), (t1, b) in zip(frames, frames[1:]):
    same = a == b or sum(abs(x - y) for x, y in zip(a, b)) < len(a)
    if same:
        still_since = t0 if still_since is None else still_since
    else:
        if still_since is not None and t0 - still_since >= 2:
            change = (t0, t1)
        still_since = None
if change is None:
    print(f"no change after 2 s of a still picture in {len(frames)} screenshots"); sys.exit(1)
print(f"{change[0]:.3f} {change[1]:.3f}")
PY
}
