#!/bin/bash
# strikk-render's figures: RUNS renders of one cycle into a scratch directory,
# each with --stats, then the median and range of every figure.
#   render.sh BUILD_DIR [RUNS]
set -euo pipefail
build="$(cd "$1" && pwd)" runs="${2:-3}"
out="$build/bench-out/render"
rm -rf "$out"
mkdir -p "$out"
for i in $(seq 1 "$runs"); do
  (cd "$build" && ./strikk-render --stats "$out/show.mkv") >"$out/run$i.txt" 2>"$out/run$i.err"
done
rm -f "$out/show.mkv"
python3 - "$out" "$runs" <<'PY'
import statistics, sys
out, runs = sys.argv[1], int(sys.argv[2])
figs = {}
for i in range(1, runs + 1):
    for line in open(f"{out}/run{i}.txt"):
        if line.startswith("render.cycle."):
            continue
        k, v = line.split()
        figs.setdefault(k, []).append(float(v))
def row(label, key, unit="", scale=1.0, fmt="{:.3f}"):
    vals = [v * scale for v in figs[key]]
    med = statistics.median(vals)
    print(f"| {label} | {fmt.format(med)}{unit} | {fmt.format(min(vals))}–{fmt.format(max(vals))}{unit} |")
print(f"strikk-render, {runs} renders of one cycle (nproc 2), lossless master")
print("| figure | median | range |")
print("|---|---|---|")
row("render time, start to renamed file", "render.wall_s", " s")
row("… / length of the show", "render.ratio", "", 1, "{:.4f}")
row("length of the show (virtual)", "render.show_s", " s")
row("playing the cycle (drawing, mixing, converting, piping)", "render.play_wall_s", " s")
row("… drawing (the show's own code on the virtual clock)", "render.draw_s", " s")
row("… mixing (Allegro's mixer and DIGMID)", "render.mix_s", " s")
row("… 16-bit to RGB expansion", "render.convert_s", " s")
row("… writing frames to ffmpeg (waits included)", "render.pipe_s", " s")
row("finishing: encoder drained, sound muxed, renamed", "render.finish_s", " s")
row("ffmpeg CPU, all children", "render.cpu_ffmpeg_s", " s")
row("strikk-render CPU", "render.cpu_self_s", " s")
row("peak RSS, strikk-render", "render.peak_rss_kb", " MB", 1 / 1024, "{:.1f}")
row("peak RSS, largest ffmpeg", "render.ffmpeg_peak_rss_kb", " MB", 1 / 1024, "{:.1f}")
row("frames (distinct)", "render.frames", "", 1, "{:.0f}")
row("… distinct pictures", "render.distinct_frames", "", 1, "{:.0f}")
row("screen updates (each 0.25 virtual ms)", "render.screen_updates", "", 1, "{:.0f}")
row("master size", "render.output_bytes", " MB", 1 / 1e6, "{:.1f}")
PY
