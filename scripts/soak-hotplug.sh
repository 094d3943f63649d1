#!/bin/bash
# The looping program for a long time on the hot-plug stand (tests/desktop/
# hotplug-stand.sh: screens that come and go, a sound sink that comes and
# goes), one event every few minutes in turn:
#   move:   a second screen plugged in, the first unplugged
#   sound:  the sink removed, made again 4 s later
#   dark:   every screen unplugged, a new one plugged in 3 s later
#   resize: the screen's mode switched between 1920x1080 and 1280x1024
# It samples the program's RSS every 10 s and records the sink; at the end it
# prints the RSS over the run and the cycle lengths measured from the sound
# (one title to the next within a recording), and checks that the program
# still plays and shows the picture fitted.
# usage: scripts/soak-hotplug.sh [BUILD_DIR] [MINUTES] [SECONDS_BETWEEN_EVENTS]
set -uo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"; minutes="${2:-60}"; every="${3:-180}"
fitted="$build/tests/desktop/desktop_fitted"
work="$build/soak-hotplug"
rm -rf "$work"; mkdir -p "$work"
. tests/desktop/hotplug-stand.sh

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
trap stand_stop EXIT

stand_start "$work" || exit 1
recording=0
rec_start "$work/rec-$recording.wav"
play "$work"
started=$(date +%s)
events=(move sound dark resize)
n=0 next_event=$((started + every)) next_sample=$started mode=1920x1080
echo "seconds rss_kB event" >"$work/rss.txt"

# event NAME: one of the events above
event() {
  case "$1" in
  move)
    local first; first="$(inner_outputs | head -1)"
    inner create_output; sleep 2; unplug "$first" ;;
  sound)
    sink_remove; sleep 4; sink_make
    recording=$((recording + 1)); rec_start "$work/rec-$recording.wav" ;;
  dark)
    local o; for o in $(inner_outputs); do unplug "$o"; done; sleep 3; inner create_output ;;
  resize)
    if [ "$mode" = 1920x1080 ]; then mode=1280x1024; else mode=1920x1080; fi
    outer output HEADLESS-1 mode "$mode" ;;
  esac
}

while [ "$(date +%s)" -lt $((started + minutes * 60)) ]; do
  alive || break
  now=$(date +%s)
  if [ "$now" -ge "$next_sample" ]; then
    echo "$((now - started)) $(awk '/VmRSS/ {print $2}' "/proc/$program/status") -" >>"$work/rss.txt"
    next_sample=$((next_sample + 10))
  fi
  if [ "$now" -ge "$next_event" ]; then
    e=${events[$((n % ${#events[@]}))]}
    event "$e"; n=$((n + 1))
    echo "$(( $(date +%s) - started )) $(awk '/VmRSS/ {print $2}' "/proc/$program/status") $e" >>"$work/rss.txt"
    echo "$(( $(date +%s) - started )) s: $e"
    next_event=$((next_event + every))
  fi
  sleep 1
done

# the picture fitted on the screen there is now, then the program ended
screen_w=${mode%x*} screen_h=${mode#*x}
if [ "$mode" = 1920x1080 ]; then place=240,0,1440,1080 how=smooth; else place=0,32,1280,960 how=sharp; fi
step=final-end shows end "$place" "$how" 60
ends
rec_stop

python3 - "$work" "$n" <<'PY'
import glob, struct, sys, wave
work, events = sys.argv[1], int(sys.argv[2])
rows = [l.split() for l in open(f"{work}/rss.txt").read().splitlines()[1:]]
rss = [(int(t), int(r)) for t, r, _ in rows]
# RSS once the first two cycles are over (the caches filled) against the end
settled = [r for t, r in rss if t >= 80] or [r for _, r in rss]
print(f"run: {rss[-1][0] / 60:.1f} min, {events} events")
print(f"RSS: {rss[0][1]} kB at start, {settled[0]} kB after 80 s, {max(settled)} kB at most, "
      f"{settled[-1]} kB at the end: growth {settled[-1] - settled[0]:+d} kB")
cycles = []
for f in sorted(glob.glob(f"{work}/rec-*.wav")):
    w = wave.open(f)
    rate, ch = w.getframerate(), w.getnchannels()
    data = w.readframes(w.getnframes())
    s = struct.unpack(f"<{len(data) // 2}h", data)[::ch]
    loud = [i for i, v in enumerate(s) if abs(v) > 300]
    # a title follows the cycle's only quiet of a second or more
    titles = [b for a, b in zip(loud, loud[1:]) if b - a >= 1.0 * rate]
    cycles += [(b - a) / rate for a, b in zip(titles, titles[1:])]
if cycles:
    mean = sum(cycles) / len(cycles)
    print(f"cycles measured by the sound: {len(cycles)}, {min(cycles):.3f} to {max(cycles):.3f} s, mean {mean:.3f} s")
else:
    print("cycles measured by the sound: none")
PY
if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed; see $work"; exit 1; fi
echo "the program played on through every event"
