#!/bin/bash
# One cycle of the show rendered and judged by flashcheck, as a 60 Hz display
# shows it: it must fail; the shake is found in the render's fingerprints (the
# last stretch of changing pictures, before the end picture's hold); second s
# reports the one-second windows that end in it, so every second whose windows
# lie wholly inside the shake must fail, and every second whose windows do not
# reach it must pass.
#   show.sh BUILD_DIR FLASHCHECK WORK
set -uo pipefail
build="$(cd "$1" && pwd)" flashcheck="$2" work="$3"
rm -rf "$work"
mkdir -p "$work"

(cd "$build" && ./strikk-render --hashes "$work/show.hashes" "$work/show.mkv") 2>"$work/render.err" ||
  { echo "FAIL the render: $(cat "$work/render.err")"; exit 1; }
"$flashcheck" "$work/show.mkv" >"$work/verdict.txt" 2>"$work/verdict.err"
status=$?
cat "$work/verdict.txt" "$work/verdict.err"
[ "$status" -eq 1 ] || { echo "FAIL flashcheck ended with status $status, wanted 1 (fails)"; exit 1; }

python3 - "$work/show.hashes" "$work/verdict.txt" <<'PY' || exit 1
import math, re, sys

# the shake: the last run of pictures that change at least every few refreshes
FPS, GAP = 60, 3
frames = [line.split() for line in open(sys.argv[1]) if line.startswith("frame ")]
changes = [k for k in range(1, len(frames)) if frames[k][3] != frames[k - 1][3]]
end = changes[-1]
start = end
for k in reversed(changes):
    if start - k > GAP:
        break
    start = k
start_s, end_s = start / FPS, end / FPS
print(f"the shake, from the render: frames {start}-{end}, {start_s:.2f}-{end_s:.2f} s")
if not 5.0 < end_s - start_s < 15.0:
    print(f"FAIL the last stretch of changing pictures lasts {end_s - start_s:.2f} s, not a shake")
    sys.exit(1)

seconds = {}
for line in open(sys.argv[2]):
    m = re.match(r"\s*(\d+)\s+([\d.]+) %\s+([\d.]+) %(\s+FAIL)?$", line)
    if m:
        seconds[int(m.group(1))] = bool(m.group(4))
failing = sorted(s for s, f in seconds.items() if f)
ok = True
# a second's windows end within it, so they reach back to one second before it
near = [s for s in seconds if s + 1 > start_s and s - 1 < end_s]
inside = range(math.ceil(start_s) + 1, math.floor(end_s))
outside = [s for s in failing if s not in near]
if outside:
    print(f"FAIL seconds fail away from the shake: {outside}"); ok = False
missed = [s for s in inside if not seconds.get(s)]
if missed:
    print(f"FAIL seconds inside the shake pass: {missed}"); ok = False
print(f"failing seconds {failing[0]}-{failing[-1]}" if failing else "no failing seconds")
sys.exit(0 if ok and failing else 1)
PY
status=$?
[ "$status" -eq 0 ] && rm -f "$work/show.mkv"
exit "$status"
