#!/bin/bash
# flashcheck's time on one rendered cycle beside the render's: RUNS rounds, each
# a render, flashcheck on its video, and the two halves of that apart (ffmpeg's
# decoding at 60 pictures a second alone, and flashcheck on the decoded raw
# pictures); wall and CPU time, median and range, with the machine's load.
#   flashcheck.sh BUILD_DIR [RUNS]
set -euo pipefail
build="$(cd "$1" && pwd)" runs="${2:-3}"
out="$build/bench-out/flashcheck"
rm -rf "$out"
mkdir -p "$out"

python3 - "$build" "$out" "$runs" <<'PY'
import os, resource, statistics, subprocess, sys, time
build, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
video, raw = f"{out}/show.mkv", f"{out}/show.rgb"

def timed(args, **kw):
    """wall and CPU seconds of a command and everything it ran"""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(args, **kw)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return done.returncode, wall, cpu

# name: the command, and the statuses it may end with (flashcheck's verdict may be either)
steps = {
    "render": (lambda: timed([f"{build}/strikk-render", video], cwd=build, stderr=subprocess.DEVNULL), (0,)),
    "flashcheck": (lambda: timed([f"{build}/flashcheck", video], stdout=open(f"{out}/verdict.txt", "w")), (0, 1)),
    "  decoding": (lambda: timed(["ffmpeg", "-v", "error", "-nostdin", "-i", video, "-map", "0:v:0", "-vf", "fps=60",
                                  "-f", "rawvideo", "-pix_fmt", "rgb24", raw]), (0,)),
    "  analysis": (lambda: timed([f"{build}/flashcheck", "--raw", "640x480", raw], stdout=subprocess.DEVNULL), (0, 1)),
}
figures = {name: [] for name in steps}
load_before = open("/proc/loadavg").read().split()[:3]
for _ in range(runs):
    for name, (step, allowed) in steps.items():
        status, wall, cpu = step()
        if status not in allowed:
            sys.exit(f"bench: {name.strip()} ended with status {status}")
        figures[name].append((wall, cpu))
    os.remove(raw)
load_after = open("/proc/loadavg").read().split()[:3]

def spread(values):
    return f"{statistics.median(values):6.2f} s ({min(values):.2f}-{max(values):.2f})"
print(f"flashcheck on one cycle, {runs} runs; load {' '.join(load_before)} before, {' '.join(load_after)} after, {os.cpu_count()} cores")
print(f"{'':14} {'wall, median (range)':26} {'CPU, median (range)':26}")
for name, values in figures.items():
    print(f"{name:14} {spread([w for w, _ in values]):26} {spread([c for _, c in values]):26}")
ratio = [f[0] / r[0] for f, r in zip(figures["flashcheck"], figures["render"])]
print(f"flashcheck / render, wall: median {statistics.median(ratio):.2f} ({min(ratio):.2f}-{max(ratio):.2f})")
print()
print(open(f"{out}/verdict.txt").read(), end="")
PY
rm -f "$out/show.mkv"
