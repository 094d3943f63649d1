#!/bin/bash
# The arm64 renderer under qemu-user (its libraries from the build's arm64
# system root) gives the golden show: the fingerprints
# of every frame and every 10 ms of sound of two cycles, line for line those
# of tests/render/golden.txt. On a difference it names the first one.
# usage: golden.sh BUILD_DIR GOLDEN WORK
set -uo pipefail
build="$(cd "$1" && pwd)"; golden="$2"; work="$3"
arm="$build/arm64/build"
rm -rf "$work"; mkdir -p "$work"
# machine 183 in its ELF header: aarch64
"$(dirname "$0")/../package/elf.py" "$arm/strikk-render" 2>/dev/null | grep -x 'machine 183' >/dev/null || { echo "FAIL no arm64 strikk-render in $arm (make arm64)"; exit 1; }
started=$SECONDS
(cd "$arm" && qemu-aarch64-static -L "$build/arm64/sysroot" ./strikk-render --cycles 2 --hashes "$work/actual.txt" 2>"$work/render.err") ||
  { echo "FAIL the render ended with status $?: $(cat "$work/render.err")"; exit 1; }
echo "rendered two cycles under qemu-aarch64 in $((SECONDS - started)) s"
if cmp -s "$golden" "$work/actual.txt"; then
  echo "golden: the arm64 show is the same ($(grep -c '^frame' "$golden") frames, $(grep -c '^chunk' "$golden") chunks)"
  exit 0
fi
first="$(diff "$golden" "$work/actual.txt" | grep -m1 '^[<>]')"
echo "FAIL the arm64 show differs: first difference $first;" \
     "$(diff "$golden" "$work/actual.txt" | grep -c '^> frame') frames and" \
     "$(diff "$golden" "$work/actual.txt" | grep -c '^> chunk') chunks differ"
exit 1
