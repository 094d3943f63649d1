#!/bin/bash
# Start-up at its limits, against the real programs: a stop signal while a
# step hangs, a data.wee that would block the open, and memory running out at
# every allocation and under every address-space limit where start-up starts
# to fail. Each case wants its end (death by the signal, or exit 1 with one
# message on standard error, or the show playing on) within its time limit,
# and never a crash.
#   - the allocation sweeps fail the Nth allocation of the process (Allegro's,
#     X's, ALSA's included) for N over start-up and the show's first 13.5 s:
#     every N on strikk-render's offline drivers (the same start-up, cycle and
#     scenes, about 1000 allocations), and on the live program every 4th N from
#     install_mouse on and every 200th before (X's keyboard set-up and ALSA's
#     configuration alone make some 16 000); STRIKK_SWEEP_STRIDE=1 takes every
#     one (hours); STRIKK_LIMITS_ONLY=TEXT runs only the cases whose name holds TEXT;
#   - the same on the program users get (the SDL back end) to its first rest
#     of the show (about 28 000 allocations, SDL's video and sound included):
#     the first 16 of each step up to install_keyboard (the display thread
#     starts first in allegro_init, the clock's first in install_timer), every
#     400th before install_mouse (SDL's sound thread starts inside
#     install_sound), every 8th from there to the show, every 100th after it
#     (the threads at work and the end); STRIKK_SWEEP_STRIDE=1 takes every one;
#   - under AddressSanitizer the address-space sweep cannot run (its shadow
#     memory needs terabytes of address space) and is skipped, saying so.
# usage: limits.sh STRIKK_ALLOCFAIL RENDER_ALLOCFAIL STRIKK_RENDER STOPPER FIXTURES PATCHES SANITIZE SDL_ALLOCFAIL
set -uo pipefail
program="$1"; render_seam="$2"; render="$3"; stopper="$4"; fixtures="$5"; patches="$6"; sanitize="$7"
sdl_program="${8:-}"  # given: its sweep alone (driver.sdl_sweep), else every case but it
if [ "${STRIKK_LIMITS_DISPLAY:-}" != 1 ]; then
  export STRIKK_LIMITS_DISPLAY=1
  exec "$(dirname "$0")/../../scripts/headless.sh" --force --out "$(dirname "$program")/limits-stand-ins" "$0" "$@"
fi
source "$(dirname "$0")/lib.sh"

# the live sweep's strides before install_mouse and from it on
strides="${STRIKK_SWEEP_STRIDE:-200}:${STRIKK_SWEEP_STRIDE:-4}"
play_ms=13534                      # the title, walk, slides, noise and flight
oom="*: out of memory during *"
# a sound device that takes sound as fast as it comes: the seam's rests are instant
cat >"$scratch/null.conf" <<'ALSA'
pcm.!default { type plug; slave.pcm { type null } }
ctl.!default { type hw; card 0 }
rawmidi.!default { type hw; card 0 }
ALSA
# ALSA's own configuration without the files other packages hook into it:
# PulseAudio's plugin (which the browser tests' sound server brings) maps
# libraries of its own into every ALSA client, leaving the program less of
# its address-space limit
sed '/^@hooks \[/,/^\]/d' /usr/share/alsa/alsa.conf >"$scratch/alsa.conf"
export ALSA_CONFIG_PATH="$scratch/alsa.conf:$scratch/null.conf"
export STRIKK_SEAM_INSTANT=1 STRIKK_SEAM_PLAY_MS=$play_ms

# name | kind | argument | want | message | seconds
#   kinds: silent SIG (the display accepts and never answers; SIG sent after 1 s),
#   between SIG (SIG sent while start-up stands between set_gfx_mode and
#   loading data.wee: Allegro must be shut down, its sound device closed),
#   fifo (data.wee a FIFO), held SIG (strikk-render held in start-up by a
#   patches.dat FIFO), render-sweep, live-sweep (argument: the stride before
#   install_mouse and from it on), memory-limit (argument: FROM:TO:STEP in MB)
#   want: "signal N", "exit 1", or "exit 1 or on" (a message, or the show played on)
cases=(
  "silent display, SIGTERM|silent|TERM|signal 15||1"
  "silent display, SIGINT|silent|INT|signal 2||1"
  "silent display, SIGHUP|silent|HUP|signal 1||1"
  "SIGTERM between start-up steps|between|TERM|signal 15||1"
  "SIGHUP between start-up steps|between|HUP|signal 1||1"
  "data.wee a FIFO|fifo||exit 1|data.wee: not a regular file|10"
  "strikk-render held in start-up, SIGTERM|held|TERM|signal 15||1"
  "strikk-render held in start-up, SIGINT|held|INT|signal 2||1"
  "each allocation failing, strikk-render|render-sweep||exit 1 or on|$oom|20"
  "each allocation failing, strikk|live-sweep|$strides|exit 1 or on|$oom|20"
  "each allocation failing, strikk on SDL|sdl-sweep|16:${STRIKK_SWEEP_STRIDE:-400}:${STRIKK_SWEEP_STRIDE:-8}:${STRIKK_SWEEP_STRIDE:-100}|exit 1 or on|$oom|20"
  "address space limits, strikk|memory-limit|20:64:2|exit 1 or on|*|20"
)

# how_ended STATUS_FILE: "exit N" or "signal N", as the stopper reports it
how_ended() { cut -d' ' -f1-2 "$1"; }

# ended_within PID SECONDS: true once PID has ended, looking every 10 ms
ended_within() {
  local n
  for ((n = 0; n < $2 * 100; n++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.01; done
  ! kill -0 "$1" 2>/dev/null
}

# silent_display: a display whose socket accepts and never answers, on a free
# number (taken as X servers take one, by its lock file); its number goes to
# $display and its process to $silent_pid
silent_display() {
  python3 - "$scratch/silent" >/dev/null <<'PY' &
import os, socket, sys, time
for n in range(150, 250):
    try:
        fd = os.open(f"/tmp/.X{n}-lock", os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o444)
    except FileExistsError:
        continue
    os.write(fd, f"{os.getpid():10d}\n".encode()); os.close(fd)
    break
os.makedirs("/tmp/.X11-unix", exist_ok=True)
path = f"/tmp/.X11-unix/X{n}"
try:
    os.unlink(path)
except FileNotFoundError:
    pass
s = socket.socket(socket.AF_UNIX); s.bind(path); s.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f: f.write(str(n))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
held = []
try:
    while True:
        held.append(s.accept()[0])
finally:
    os.unlink(path); os.unlink(f"/tmp/.X{n}-lock")
PY
  silent_pid=$!
  for _ in $(seq 200); do [ -s "$scratch/silent" ] && break; sleep 0.02; done
  display="$(cat "$scratch/silent")"
}
silent_pid=""
trap '[ -n "$silent_pid" ] && kill "$silent_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

# signal_case NAME DIR SIG WANT SECONDS COMMAND...: runs COMMAND in DIR, sends SIG
# after a second (or once $hold_step is reached, then lets it go on), and
# checks how and how soon it ended: from just before the signal until the
# stopper saw the end (this shell's polling and forks on a busy machine are
# not the program's)
hold_step=""
signal_case() {
  local name="$1" dir="$2" sig="$3" want="$4" limit="$5"; shift 5
  rm -f "$dir/ended"
  (cd "$dir" && STOPPER_END_FILE="$dir/ended" exec "$stopper" run "$dir/pid" "$(command -v env)" "$@" >"$dir/how" 2>"$dir/err") &
  local run=$!
  if [ -n "$hold_step" ]; then
    for _ in $(seq 1000); do grep -q "^seam: step $hold_step " "$dir/err" && break; sleep 0.01; done
  else
    sleep 1
  fi
  local started; started="$(date +%s%N)"
  kill -s "$sig" "$(cat "$dir/pid")"
  [ -z "$hold_step" ] || touch "$dir/go"
  if ! ended_within "$run" $((limit + 5)); then
    fail "$name" "still running $((limit + 5)) s after SIG$sig"; kill -KILL "$(cat "$dir/pid")"; wait "$run"; return
  fi
  wait "$run"
  local ms=$(( ($(cat "$dir/ended") - started) / 1000000 ))
  [ "$(how_ended "$dir/how")" = "$want" ] || fail "$name" "ended with '$(cat "$dir/how")', want '$want'"
  [ "$ms" -le $((limit * 1000)) ] || fail "$name" "ended $ms ms after SIG$sig, want at most $limit s"
  echo "$name: $(cat "$dir/how"), $ms ms after SIG$sig"
}

# sweep_fail NAME MESSAGE: a failed run of a sweep, which runs in a subshell
sweep_fail() { echo "$1|$2" >>"$scratch/sweep-failures"; }

# one_run NAME WANT MESSAGE SECONDS N DIR COMMAND...: one run of a sweep; checks it
one_run() {
  local name="$1" want="$2" message="$3" limit="$4" n="$5" dir="$6"; shift 6
  (cd "$dir" && timeout -s KILL "$limit" "$stopper" run "$dir/pid.$n" "$(command -v env)" "$@" >"$dir/how.$n" 2>"$dir/err.$n")
  local how; how="$(how_ended "$dir/how.$n")"
  local err; err="$(grep -v -e '^seam: ' -e '^ALSA lib ' "$dir/err.$n")"
  if [ "$how" = "exit 0" ] && grep -q '^seam: played on' "$dir/err.$n"; then
    return
  elif [ "$how" != "exit 1" ] || [ "$want" = "signal" ]; then
    sweep_fail "$name" "run $n ended with '${how:-no status (time limit)}': $(tail -3 "$dir/err.$n" | tr '\n' '|')"
  elif [ "$(printf '%s\n' "$err" | grep -c .)" -ne 1 ] || [[ "$err" != $message ]]; then
    sweep_fail "$name" "run $n: standard error '$err', want one line like '$message'"
  fi
  rm -f "$dir/err.$n" "$dir/how.$n" "$dir/pid.$n"
}

# sweep NAME WANT MESSAGE SECONDS DIR VAR VALUES COMMAND...: one run per value of VAR, two at a time
sweep() {
  local name="$1" want="$2" message="$3" limit="$4" dir="$5" var="$6" values="$7"; shift 7
  local count=0
  for v in $values; do
    one_run "$name" "$want" "$message" "$limit" "$v" "$dir" "$var=$v" "$@" &
    count=$((count + 1))
    (( count % 2 == 0 )) && wait
  done
  wait
  local bad=0
  if [ -s "$scratch/sweep-failures" ]; then
    while IFS='|' read -r n m; do fail "$n" "$m"; bad=$((bad + 1)); done <"$scratch/sweep-failures"
    rm -f "$scratch/sweep-failures"
  fi
  echo "$name: $count runs, $bad failed"
}

for i in "${!cases[@]}"; do
  IFS='|' read -r name kind arg want message limit <<<"${cases[$i]}"
  [[ "$name" == *"${STRIKK_LIMITS_ONLY:-}"* ]] || continue
  if [ "$kind" = sdl-sweep ]; then [ -n "$sdl_program" ] || continue; else [ -z "$sdl_program" ] || continue; fi
  dir="$(workdir "case-$i" "$fixtures/good.wee")"
  case "$kind" in
    silent)
      silent_display
      signal_case "$name" "$dir" "$arg" "$want" "$limit" DISPLAY=":$display" "$program"
      kill "$silent_pid"; wait "$silent_pid" 2>/dev/null; silent_pid=""; rm -f "$scratch/silent" ;;
    between)
      # the WAV stand-in of this case's own, whose header is right only once the device is closed
      sed "s|pcm.!default.*|pcm.!default { type plug; slave { pcm { type file; slave.pcm { type null }; file \"$dir/capture.wav\"; format \"wav\" }; format S16_LE; rate 44100; channels 2 } }|" \
        "$scratch/null.conf" >"$dir/asound.conf"
      hold_step=create_bitmap
      signal_case "$name" "$dir" "$arg" "$want" "$limit" ALSA_CONFIG_PATH="$scratch/alsa.conf:$dir/asound.conf" \
        STRIKK_SEAM_HOLD="create_bitmap:$dir/go" "$program"
      hold_step=""
      ! grep -q "^seam: step loading data.wee" "$dir/err" ||
        fail "$name" "start-up went on past the step after the signal"
      [ -s "$dir/capture.wav" ] && wav_closed "$dir/capture.wav" ||
        fail "$name" "the sound device was not closed (capture.wav: $(stat -c %s "$dir/capture.wav" 2>&1))" ;;
    held)
      cp "$fixtures/good.wee" "$dir/data.wee"; mkfifo "$dir/patches.dat"
      signal_case "$name" "$dir" "$arg" "$want" "$limit" "$render" "$dir/out.mkv"
      if compgen -G "$dir/*.mkv*" >/dev/null || compgen -G "$dir/.out.mkv*" >/dev/null; then
        fail "$name" "left $(ls -a "$dir" | grep mkv | tr '\n' ' ')"
      fi ;;
    fifo)
      rm -f "$dir/data.wee"; mkfifo "$dir/data.wee"
      started="$(date +%s%N)"
      (cd "$dir" && timeout -s KILL "$limit" "$stopper" run "$dir/pid" "$program" >"$dir/how" 2>"$dir/err")
      ms=$(( ($(date +%s%N) - started) / 1000000 ))
      err="$(grep -v -e '^seam: ' -e '^ALSA lib ' "$dir/err")"
      [ "$(how_ended "$dir/how")" = "$want" ] || fail "$name" "ended with '$(cat "$dir/how")', want '$want'"
      [ "$err" = "$message" ] || fail "$name" "standard error '$err', want '$message'"
      echo "$name: $(cat "$dir/how") in $ms ms" ;;
    render-sweep)
      cp "$patches" "$dir/patches.dat"
      total="$(cd "$dir" && STRIKK_SEAM_INSTANT=0 "$render_seam" --hashes /dev/null 2>&1 |
               sed -n 's/^seam: allocations \([0-9]*\),.*/\1/p')"
      [ -n "$total" ] || { fail "$name" "the count run failed"; continue; }
      sweep "$name" "$want" "$message" "$limit" "$dir" STRIKK_FAIL_ALLOC "$(seq 1 "$total")" \
        STRIKK_SEAM_INSTANT=0 "$render_seam" --hashes /dev/null ;;
    live-sweep)
      (cd "$dir" && "$program" >/dev/null 2>"$dir/count")
      total="$(sed -n 's/^seam: allocations \([0-9]*\),.*/\1/p' "$dir/count")"
      mouse="$(sed -n 's/^seam: step install_mouse after \([0-9]*\) .*/\1/p' "$dir/count")"
      [ -n "$total" ] && [ -n "$mouse" ] || { fail "$name" "the count run failed: $(tail -3 "$dir/count")"; continue; }
      IFS=: read -r before after <<<"$arg"
      sweep "$name" "$want" "$message" "$limit" "$dir" STRIKK_FAIL_ALLOC \
        "$(seq 1 "$before" "$mouse") $(seq $((mouse + 1)) "$after" $((total + 20)))" "$program" ;;
    sdl-sweep)
      # to the first rest of the show: the threads and SDL's devices have all started there
      (cd "$dir" && STRIKK_SEAM_PLAY_MS=1 "$sdl_program" >/dev/null 2>"$dir/count")
      total="$(sed -n 's/^seam: allocations \([0-9]*\),.*/\1/p' "$dir/count")"
      mouse="$(sed -n 's/^seam: step install_mouse after \([0-9]*\) .*/\1/p' "$dir/count")"
      show="$(sed -n 's/^seam: step the show after \([0-9]*\) .*/\1/p' "$dir/count")"
      starts="$(sed -n -e '/step install_mouse /q' -e 's/^seam: step .* after \([0-9]*\) .*/\1/p' "$dir/count")"
      [ -n "$total" ] && [ -n "$mouse" ] && [ -n "$show" ] ||
        { fail "$name" "the count run failed: $(tail -3 "$dir/count")"; continue; }
      IFS=: read -r each before after late <<<"$arg"
      values="$( { for s in $starts; do seq $((s + 1)) $((s + each)); done
                   seq 1 "$before" "$mouse"; seq $((mouse + 1)) "$after" "$show"
                   seq $((show + 1)) "$late" $((total + 20)); } | sort -nu | tr '\n' ' ')"
      echo "$name: $(wc -w <<<"$values") runs of $total allocations"
      sweep "$name" "$want" "$message" "$limit" "$dir" STRIKK_FAIL_ALLOC "$values" STRIKK_SEAM_PLAY_MS=1 \
        "$sdl_program" ;;
    memory-limit)
      if [[ "$sanitize" == *address* || "$sanitize" == *thread* ]]; then
        echo "$name: skipped, a sanitizer's shadow memory needs more address space than any limit leaves"
        continue
      fi
      IFS=: read -r from to by <<<"$arg"
      sweep "$name" "$want" "$message" "$limit" "$dir" STRIKK_LIMIT_MB "$(seq "$from" "$by" "$to")" \
        bash -c 'ulimit -v $((STRIKK_LIMIT_MB * 1024)) && exec "$0"' "$program" ;;
  esac
done
finish
