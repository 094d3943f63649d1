#!/bin/bash
# flashcheck's time on one rendered cycle beside the render's: RUNS rounds, each
# a render of one cycle then flashcheck on its video (--stats: its own CPU time
# and ffmpeg's decoding apart); wall and CPU time, median and range, with the
# machine's load; then the show's verdict, second by second.
#   flashcheck.sh BUILD_DIR [RUNS]
set -euo pipefail
build="$(cd "$1" && pwd)" runs="${2:-3}"
out="$build/bench-out/flashcheck"
rm -rf "$out"
mkdir -p "$out"

python3 - "$build" "$out" "$runs" <<'PY'
import os, resource, statistics, subprocess, sys, time
build, out, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
video = f"{out}/show.mkv"

def timed(args, allowed, **kw):
    """wall and CPU seconds of a command and everything it ran, and its standard output"""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(args, stdout=subprocess.PIPE, text=True, **kw)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode not in allowed:
        sys.exit(f"bench: {args[0]} ended with status {done.returncode}")
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), done.stdout

rows = {k: [] for k in ("render wall", "render CPU", "flashcheck wall", "flashcheck CPU",
                        "  ffmpeg decoding CPU", "  measuring CPU", "flashcheck / render, wall")}
load_before = " ".join(open("/proc/loadavg").read().split()[:3])
for _ in range(runs):
    rw, rc, _ = timed([f"{build}/strikk-render", video], (0,), cwd=build, stderr=subprocess.DEVNULL)
    # flashcheck's verdict may be either
    fw, fc, text = timed([f"{build}/flashcheck", "--stats", video], (0, 1))
    stats = dict(line.split() for line in text.splitlines() if line.startswith(("flashcheck_cpu", "ffmpeg_cpu")))
    for key, value in (("render wall", rw), ("render CPU", rc), ("flashcheck wall", fw), ("flashcheck CPU", fc),
                       ("  ffmpeg decoding CPU", float(stats["ffmpeg_cpu"])),
                       ("  measuring CPU", float(stats["flashcheck_cpu"])), ("flashcheck / render, wall", fw / rw)):
        rows[key].append(value)
    verdict = text
load_after = " ".join(open("/proc/loadavg").read().split()[:3])

print(f"flashcheck on one cycle beside its render, {runs} runs; load {load_before} before, "
      f"{load_after} after, {os.cpu_count()} cores")
for key, values in rows.items():
    unit = "" if "/" in key else " s"
    print(f"{key:28} {statistics.median(values):7.2f}{unit} ({min(values):.2f}-{max(values):.2f})")
print()
print("".join(line + "\n" for line in verdict.splitlines() if not line.startswith(("wall ", "flashcheck_cpu", "ffmpeg_cpu"))), end="")
PY
rm -f "$out/show.mkv"
