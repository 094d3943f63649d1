#!/bin/bash
# strikk-render's figures, side by side with the renderer as it was before it
# handed the encoder only the pictures that changed (built from BASELINE by
# scripts/build-at.sh into BUILD_DIR/bench-baseline): RUNS renders of one cycle
# each, taken in turn, with --stats; the median and range of every figure; then
# the virtual soak: SOAK cycles of repeat mode on the virtual clock, fingerprinted
# but not encoded, with the time and memory of every cycle.
#   render.sh BUILD_DIR [RUNS] [SOAK]
#   BASELINE (env): the commit to compare with (default: the last one before that change)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)" runs="${2:-3}" soak="${3:-100}"
baseline="${BASELINE:-b77eb6827f19910fb6cb6908a4729fe2f95c4ce1}"
out="$build/bench-out/render"
rm -rf "$out"
mkdir -p "$out"

# the renderer before, with its own media (made by its own media tool); without
# that commit (a shallow clone) the figures come without the comparison
echo "bench: building the renderer of ${baseline:0:12} for comparison" >&2
before="$build/bench-baseline/build"
"$here/scripts/build-at.sh" "$baseline" "$build/bench-baseline" || {
  echo "bench: no renderer to compare with; the 'before' column stays empty" >&2; before=""; }

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for i in $(seq 1 "$runs"); do
  (cd "$build" && ./strikk-render --stats "$out/now$i.mkv") >"$out/now$i.txt" 2>"$out/now$i.err"
  [ -z "$before" ] ||
    (cd "$before" && ./strikk-render --stats "$out/before.mkv") >"$out/before$i.txt" 2>"$out/before$i.err"
done
identical=yes
for i in $(seq 2 "$runs"); do cmp -s "$out/now1.mkv" "$out/now$i.mkv" || identical=no; done
rm -f "$out"/*.mkv

# the soak: no encoder, the fingerprints thrown away (SOAK 0: none)
: >"$out/soak.txt"
if [ "$soak" -gt 0 ]; then
  (cd "$build" && ./strikk-render --cycles "$soak" --hashes /dev/null --stats) >"$out/soak.txt" 2>"$out/soak.err"
fi
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$out" "$runs" "$identical" "$load_before" "$load_after" <<'PY'
import os, statistics, sys
out, runs, identical, load_before, load_after = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
def figures(name):
    figs = {}
    for i in range(1, runs + 1):
        path = f"{out}/{name}{i}.txt"
        if not os.path.exists(path):
            continue
        for line in open(path):
            k, *v = line.split()
            if len(v) == 1:
                figs.setdefault(k, []).append(float(v[0]))
    return figs
now, before = figures("now"), figures("before")
def cell(figs, key, scale, fmt, unit):
    if key not in figs:
        return "–"
    vals = [v * scale for v in figs[key]]
    return f"{fmt.format(statistics.median(vals))}{unit} ({fmt.format(min(vals))}–{fmt.format(max(vals))})"
def row(label, key, unit="", scale=1.0, fmt="{:.3f}"):
    print(f"| {label} | {cell(now, key, scale, fmt, unit)} | {cell(before, key, scale, fmt, unit)} |")
print(f"strikk-render, {runs} renders of one cycle each, now and before, taken in turn (nproc 2), lossless master")
print(f"load average before {load_before}, after {load_after}")
print("| figure | now: median (range) | before: median (range) |")
print("|---|---|---|")
row("render time, start to renamed file", "render.wall_s", " s")
row("… / length of the show (goal ≤ 0.08)", "render.ratio", "", 1, "{:.4f}")
row("length of the show (virtual)", "render.show_s", " s")
row("playing the cycle (drawing, mixing, converting, piping)", "render.play_wall_s", " s")
row("… drawing (the show's own code on the virtual clock)", "render.draw_s", " s")
row("… mixing (Allegro's mixer and DIGMID)", "render.mix_s", " s")
row("… 16-bit to RGB expansion", "render.convert_s", " s")
row("… writing to ffmpeg (waits included)", "render.pipe_s", " s")
row("finishing: encoder drained (before: also the sound muxed), renamed", "render.finish_s", " s")
row("ffmpeg CPU, all children", "render.cpu_ffmpeg_s", " s")
row("strikk-render CPU", "render.cpu_self_s", " s")
row("peak RSS, strikk-render", "render.peak_rss_kb", " MB", 1 / 1024, "{:.1f}")
row("peak RSS, largest ffmpeg", "render.ffmpeg_peak_rss_kb", " MB", 1 / 1024, "{:.1f}")
row("frames", "render.frames", "", 1, "{:.0f}")
row("… pictures that changed", "render.distinct_frames", "", 1, "{:.0f}")
row("master size", "render.output_bytes", " MB", 1 / 1e6, "{:.1f}")
if before:
    speedup = statistics.median(before["render.wall_s"]) / statistics.median(now["render.wall_s"])
    print(f"speed-up, median render time before / now: {speedup:.2f}× (goal ≥ 1.8)")
print(f"renders now byte-identical: {identical}")

cycles, total = [], None
for line in open(f"{out}/soak.txt"):
    f = line.split()
    if f[0].startswith("render.cycle."):
        cycles.append((float(f[1]), int(f[2]), int(f[3])))
    elif f[0] == "render.play_wall_s":
        total = float(f[1])
n = len(cycles)
if n == 0:
    sys.exit(0)
per = [c[0] for c in cycles]
print()
print(f"virtual soak: {n} cycles of repeat mode on the virtual clock, fingerprinted, not encoded")
print("| figure | value |")
print("|---|---|")
print(f"| wall time, all cycles | {total:.1f} s |")
print(f"| time per cycle: median (range) | {statistics.median(per):.3f} s ({min(per):.3f}–{max(per):.3f}) |")
if n >= 2:
    grow = cycles[-1][1] - cycles[1][1]
    print(f"| peak RSS after cycle 2 / after cycle {n} | {cycles[1][1]} kB / {cycles[-1][1]} kB |")
    print(f"| … difference (goal within 1024 kB) | {grow:+d} kB |")
    print(f"| RSS after cycle 2 / after cycle {n} | {cycles[1][2]} kB / {cycles[-1][2]} kB |")
PY
