#!/bin/bash
# The web build beside the native program, in one run: a native live play at
# Xvfb depth 16 with the benchmark build (as bench/run.sh plays it), then RUNS
# cycles in each of Chromium, Firefox ESR and WebKit, RUNS in Chromium beside
# two busy processes, and a visit over a slow link; prints every figure.
#
#   bench/web.sh BUILD_DIR [RUNS]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
runs="${2:-1}"
out="$build/bench-out/web"
mkdir -p "$out"
[ -f "$build/web/strikk.wasm" ] || { echo "bench: no $build/web; run make web first" >&2; exit 1; }

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores;" \
     "load average before $(cut -d' ' -f1-3 /proc/loadavg)"

# the native live play: the benchmark build under Xvfb (16 bits) and the WAV stand-in
echo "bench: native live play at Xvfb depth 16 (about 45 s)" >&2
rm -f "$out/native.txt"
(cd "$build" && STRIKK_XVFB_DEPTH=16 STRIKK_BENCH_OUT="$out/native.txt" \
   "$here/scripts/headless.sh" --force --out "$out/headless" "$build/strikk_launch" "$build/strikk_bench") \
   >"$out/native.log" 2>&1 || { echo "bench: the native run failed, see $out/native.log" >&2; exit 1; }
awk '/^cycle\.1\.[a-z_]+\.wall_ms / { wall += $2 } /^cycle\.1\.[a-z_]+\.cpu_ms / { cpu += $2 }
     /^cycle\.1\.[a-z_]+\.main_cpu_ms / { main += $2 }
     END { printf "native.cycle_s %.3f\nnative.cpu_share %.3f\nnative.main_thread_share %.3f\n", wall / 1000, cpu / wall, main / wall }' \
  "$out/native.txt" | tee "$out/native-summary.txt"

# the page, its sound going to a private PulseAudio's null sink
echo "bench: $runs cycle(s) in each engine and loaded, about 40 s each" >&2
"$here/tests/web/stage.sh" "$out/stage" node "$here/bench/web.js" "$build/web" "$runs" chromium firefox webkit \
  | tee "$out/web.txt"
native=$(awk '/^native.cycle_s/ { print $2 }' "$out/native-summary.txt")
awk -v native="$native" '/\.cycle_s / { printf "%s pace vs native %.4f\n", $1, $2 / native }' "$out/web.txt"
echo "load average after $(cut -d' ' -f1-3 /proc/loadavg)"
