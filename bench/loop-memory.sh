#!/bin/bash
# The desktop program's memory while it loops: `strikk loop` on a stand-in
# screen and sound output for CYCLES cycles, its memory read from /proc every
# second, and one line per cycle (a cycle taken as CYCLE_SECONDS, 37 unless
# given, of the wall clock): the resident set and its parts, the glibc heap's
# own resident pages (the main arena, [heap], and the threads' arenas, the
# anonymous mappings of 64 MiB reservations), the largest resident set seen in
# the cycle, the threads and the mappings. At the end, the mappings whose
# resident size changed from the end of the first cycle to the last.
#
#   bench/loop-memory.sh BUILD_DIR [CYCLES]
#
# LOOP_SCREEN  x11 (Xvfb 1920x1080x24, default) or wayland (sway's headless
#              back end at 1920x1080, run as nobody)
# LOOP_SOUND   pulse (a PulseAudio null sink, scripts/sound.sh; default) or
#              alsa (ALSA's file device, as scripts/headless.sh gives it)
# LOOP_ENV     more NAME=VALUE words for the program's environment, e.g.
#              MALLOC_ARENA_MAX=1
# LOOP_WRAP    a command that starts the program as its child (a script such
#              as heaptrack); the figures are then the child's. A preloaded
#              malloc tracer sees nothing of the shipped program, whose own
#              malloc comes first.
# Figures and the program's output go to BUILD_DIR/bench-loop-memory-SCREEN-SOUND.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
cycles="${2:-6}"
cycle_s="${CYCLE_SECONDS:-37}"
screen="${LOOP_SCREEN:-x11}"
sound="${LOOP_SOUND:-pulse}"
read -r -a extra_env <<<"${LOOP_ENV:-}"
out="$build/bench-loop-memory-$screen-$sound"
rm -rf "$out"; mkdir -p "$out"
tmp="$(mktemp -d)"; chmod 755 "$tmp"
pids=()
program=""
launcher=""
# the program first, and its wrapper given time to write what it gathered
cleanup() {
  [ -z "$program" ] || kill "$program" 2>/dev/null || true
  [ -z "$launcher" ] || wait "$launcher" 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# the screen
program_env=(XDG_RUNTIME_DIR="$tmp/rt")
mkdir -p "$tmp/rt" && chmod 700 "$tmp/rt"
if [ "$screen" = wayland ]; then
  dir="$tmp/sway"
  mkdir -p "$dir" && chown 65534:65534 "$dir" && chmod 700 "$dir"
  printf 'xwayland disable\noutput HEADLESS-1 mode 1920x1080 scale 1 bg #000000 solid_color\ndefault_border none\n' \
    >"$tmp/sway.cfg"
  chmod 644 "$tmp/sway.cfg"
  env -i PATH="$PATH" XDG_RUNTIME_DIR="$dir" HOME="$dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman setpriv --reuid=65534 --regid=65534 --clear-groups sway -c "$tmp/sway.cfg" \
    >"$out/sway.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -S "$dir/wayland-1" ] && break; sleep 0.1; done
  [ -S "$dir/wayland-1" ] || { echo "loop-memory: sway did not start (see $out/sway.log)" >&2; exit 1; }
  program_env+=(WAYLAND_DISPLAY="$dir/wayland-1")
else
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$tmp/xdisplay" 2>"$out/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$tmp/xdisplay" ] && break; sleep 0.05; done
  [ -s "$tmp/xdisplay" ] || { echo "loop-memory: Xvfb did not start (see $out/xvfb.log)" >&2; exit 1; }
  program_env+=(DISPLAY=":$(cat "$tmp/xdisplay")")
fi

# the sound output
if [ "$sound" = alsa ]; then
  cat >"$tmp/asound.conf" <<ALSA
pcm.!default { type plug; slave { pcm { type file; slave.pcm { type null }; file "/dev/null"; format "raw" }
  format S16_LE; rate 44100; channels 2 } }
ctl.!default { type hw; card 0 }
rawmidi.!default { type hw; card 0 }
ALSA
  sed '/^@hooks \[/,/^\]/d' /usr/share/alsa/alsa.conf >"$tmp/alsa.conf"
  program_env+=(ALSA_CONFIG_PATH="$tmp/alsa.conf:$tmp/asound.conf" SDL_AUDIODRIVER=alsa)
else
  . "$here/scripts/sound.sh"
  sound_start "$tmp/pulse" || exit 1
  pids+=("$sound_server_pid")
  program_env+=(PULSE_SERVER="$PULSE_SERVER" SDL_AUDIODRIVER=pulseaudio)
fi

read -r -a wrap <<<"${LOOP_WRAP:-}"
(cd "$build" && exec env "${program_env[@]}" "${extra_env[@]}" "${wrap[@]}" ./strikk loop >"$out/program.out" \
   2>"$out/program.err") &
program=$!
launcher=$program
if [ ${#wrap[@]} -gt 0 ]; then
  for _ in $(seq 100); do
    child="$(pgrep -P "$program" -x strikk || true)"
    [ -n "$child" ] && break
    sleep 0.1
  done
  [ -n "$child" ] || { echo "loop-memory: no program under ${wrap[*]}" >&2; exit 1; }
  program="$child"
fi

# sample: the program's figures now, in kB: VmRSS RssAnon RssShmem RssFile
# [heap] arenas(count) arenas(kB) threads mappings. A thread's glibc arena is
# an anonymous read-write mapping at a 64 MiB boundary with the rest of its
# 64 MiB reserved (---p) right after it.
sample() {
  python3 - "$program" <<'PY'
import re, sys
pid = sys.argv[1]
status = dict(l.split(":", 1) for l in open(f"/proc/{pid}/status"))
kb = lambda k: int(status[k].split()[0])
maps, heap, arenas, arena_kb, prev = 0, 0, 0, 0, None
for line in open(f"/proc/{pid}/smaps"):
    m = re.match(r"([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)", line)
    if m:
        lo, hi, perms, name = int(m[1], 16), int(m[2], 16), m[3], m[4].strip()
        if prev and prev["hi"] == lo and perms == "---p" and not name:
            arenas += 1
            arena_kb += prev["rss"]
        cur = {"hi": hi, "heap": name == "[heap]", "cand": perms == "rw-p" and not name and lo % (64 << 20) == 0}
        prev = cur if cur["cand"] else None
        maps += 1
    elif line.startswith("Rss:"):
        rss = int(line.split()[1])
        if cur["heap"]:
            heap += rss
        if cur["cand"]:
            cur["rss"] = rss
print(kb("VmRSS"), kb("RssAnon"), kb("RssShmem"), kb("RssFile"), heap, arenas, arena_kb, kb("Threads"), maps)
PY
}

echo "loop-memory: $cycles cycles of ${cycle_s} s, screen $screen, sound $sound${LOOP_ENV:+, $LOOP_ENV}" >&2
printf '| cycle | end (s) | VmRSS | RssAnon | RssShmem | RssFile | [heap] | thread arenas | peak VmRSS in cycle | threads | mappings |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
start=$(date +%s.%N)
for c in $(seq "$cycles"); do
  peak=0
  while :; do
    now=$(date +%s.%N)
    elapsed=$(awk -v a="$now" -v b="$start" 'BEGIN { printf "%.0f", a - b }')
    kill -0 "$program" 2>/dev/null || { echo "loop-memory: the program ended (see $out/program.err)" >&2; exit 1; }
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$program/status")
    [ "$rss" -gt "$peak" ] && peak=$rss
    [ "$elapsed" -ge $((c * cycle_s)) ] && break
    sleep 1
  done
  read -r vm anon shmem file heap arenas arena_kb threads maps <<<"$(sample)"
  printf '| %d | %d | %d | %d | %d | %d | %d | %d in %d | %d | %d | %d |\n' "$c" "$elapsed" "$vm" "$anon" "$shmem" \
    "$file" "$heap" "$arena_kb" "$arenas" "$peak" "$threads" "$maps"
  cp "/proc/$program/smaps" "$out/smaps-$c"
done
echo "(kB; /proc/PID/status and smaps at the end of each cycle; load average $(cut -d' ' -f1-3 /proc/loadavg))"
