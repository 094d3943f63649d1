#!/bin/bash
# strikk-render.exe under Wine gives the golden fingerprints: every frame and
# sound chunk of the first two cycles of repeat mode, line for line, as the
# native renderer does. A difference names the first line that differs.
# Usage: exact.sh BUILD WORK GOLDEN
set -u
BUILD=$1 WORK=$2 GOLDEN=$3
. "$(dirname "$0")/lib.sh"

cp "$BUILD/data.wee" "$BUILD/patches.dat" "$BUILD/windows/build/strikk-render.exe" "$WORK/"
start=$(date +%s.%N)
(cd "$WORK" && env -u DISPLAY "$WINE" ./strikk-render.exe --cycles 2 --hashes hashes.txt >out.txt 2>err.txt)
status=$?
echo "strikk-render.exe --cycles 2 under Wine: status $status in $(echo "$(date +%s.%N) - $start" | bc) s"
[ "$status" -eq 0 ] || fail status "status $status: $(our_lines "$WORK/err.txt" | head -3)"

if [ -f "$WORK/hashes.txt" ]; then
  lines=$(wc -l <"$WORK/hashes.txt")
  if cmp -s "$WORK/hashes.txt" "$GOLDEN"; then
    echo "all $lines lines equal the golden show"
  else
    # the first line that differs (past the end of a shorter list: the line after its last)
    first=$(awk 'NR == FNR { want[FNR] = $0; n = FNR; next }
                 !found && $0 != want[FNR] { print FNR; found = 1 }
                 END { if (!found && FNR < n) print FNR + 1 }' "$GOLDEN" "$WORK/hashes.txt")
    fail golden "$lines lines, $(diff "$GOLDEN" "$WORK/hashes.txt" | grep -c '^>') differ; first at line ${first:-end}: expected '$(sed -n "${first:-1}p" "$GOLDEN")', got '$(sed -n "${first:-1}p" "$WORK/hashes.txt" | cat -A)'"
  fi
else
  fail golden "no fingerprint list written"
fi
finish
