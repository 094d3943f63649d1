#!/bin/bash
# The sound goes on through a stall of the whole program. A loaded machine can
# hold up every thread for a tenth of a second, the sound's own among them;
# here the program is stopped (SIGSTOP) for about 80 ms, five times, while its
# music plays into a PulseAudio null sink, and the recording must have no gap
# of silence near any stop: the server plays on from what it holds.
#
#   stall.sh BUILD_DIR WORK
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
build="$(cd "$1" && pwd)" work="$2"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
. "$repo/scripts/sound.sh"

program=""
finish() {
  if [ -n "$program" ]; then
    kill -CONT "$program" 2>/dev/null
    kill "$program" 2>/dev/null
    wait "$program" 2>/dev/null
  fi
  sound_stop
}
trap finish EXIT

sound_start "$work/pulse" || exit 1
sound_record "$work/capture.wav" || exit 1
(cd "$build" && STRIKK_PATCHES="$build/patches.dat" exec ./strikk loop >"$work/program.out" 2>"$work/program.err") &
program=$!

# the stops, from the title's hold on: the wall clock before SIGSTOP and after SIGCONT
sleep 4
for _ in 1 2 3 4 5; do
  from=$EPOCHREALTIME
  kill -STOP "$program"
  sleep 0.08
  kill -CONT "$program"
  echo "$from $EPOCHREALTIME" >>"$work/stops"
  sleep 1.2
done
sleep 0.6
if ! kill -0 "$program" 2>/dev/null; then
  echo "FAIL: the program ended during the stops: $(tail -2 "$work/program.err")"
  exit 1
fi
kill "$program"
wait "$program" 2>/dev/null
program=""
sound_record_stop

# a stop of 60-150 ms is judged (a longer one outlasts what the server is
# asked to hold); in the second after it, digital silence of 40 ms or more is
# a gap: the music's own pauses are shorter than 15 ms
python3 - "$work/capture.wav" "$sound_zero" "$work/stops" <<'EOF'
import array, sys, wave
path, zero, stops = sys.argv[1], float(sys.argv[2]), sys.argv[3]
w = wave.open(path)
rate = w.getframerate()
s = array.array('h', w.readframes(w.getnframes()))
frames = len(s) // 2
judged, failed = 0, 0
for n, line in enumerate(open(stops), 1):
    a, b = map(float, line.split())
    length = (b - a) * 1000
    lo, hi = max(0, int((a - zero - 0.1) * rate)), min(frames, int((b - zero + 1.0) * rate))
    if not 60 <= length <= 150:
        print(f"stop {n}: {length:.0f} ms, not judged")
        continue
    if hi - lo < rate // 2 or max(abs(x) for x in s[2 * lo:2 * hi]) < 300:
        print(f"stop {n}: {length:.0f} ms, no sound around it to judge")
        continue
    judged += 1
    longest, run, at = 0, 0, 0
    for i in range(lo, hi):
        if s[2 * i] == 0 and s[2 * i + 1] == 0:
            run += 1
            if run > longest:
                longest, at = run, i - run + 1
        else:
            run = 0
    gap = longest * 1000 / rate
    where = (at - lo) / rate - 0.1
    print(f"stop {n}: {length:.0f} ms, longest silence in the second after it {gap:.0f} ms")
    if gap >= 40:
        print(f"FAIL: a gap of {gap:.0f} ms in the sound {where:.2f} s after the start of a {length:.0f} ms stop")
        failed += 1
if judged < 3:
    print(f"FAIL: only {judged} of the stops could be judged")
    sys.exit(1)
sys.exit(1 if failed else 0)
EOF
