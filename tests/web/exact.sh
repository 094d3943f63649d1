#!/bin/sh
# The WebAssembly build against the native one on the same virtual clock: one
# cycle's fingerprints, every video frame and every 10 ms sound chunk, line by
# line, of the show and of its calm presentation. The first differing line is
# named. Usage: exact.sh BUILD WEB_BUILD
set -eu
BUILD=$(cd "$1" && pwd)
WEB_BUILD=$2
WORK=$BUILD/tests/web/exact
mkdir -p "$WORK"

[ -f "$WEB_BUILD/exact.js" ] || { echo "no $WEB_BUILD/exact.js: run make web first"; exit 1; }

cd "$BUILD"
./strikk-render --hashes "$WORK/native.txt"
node --no-experimental-fetch "$WEB_BUILD/exact.js" >"$WORK/wasm.txt"
./strikk-render --calm --hashes "$WORK/native-calm.txt"
node --no-experimental-fetch "$WEB_BUILD/exact.js" --calm >"$WORK/wasm-calm.txt"

frames=$(grep -c '^frame' "$WORK/native.txt")
chunks=$(grep -c '^chunk' "$WORK/native.txt")
[ "$frames" -gt 2000 ] && [ "$chunks" -gt 3000 ] || { echo "native list too short: $frames frames, $chunks chunks"; exit 1; }

# the first line where two lists part, with both versions
compare() {  # NATIVE WASM
  awk 'NR == FNR { native[FNR] = $0; n = FNR; next }
       { if (!(FNR in native) || native[FNR] != $0) { bad = FNR; exit } m = FNR }
       END {
         if (!bad && m != n) bad = (m < n ? m + 1 : n + 1)
         if (bad) { printf "first difference at line %d\n  native: %s\n  wasm:   %s\n", bad, native[bad], (bad == FNR ? $0 : "(missing)"); exit 1 }
       }' "$1" "$2"
}
compare "$WORK/native.txt" "$WORK/wasm.txt" || exit 1
echo "identical: $frames frames and $chunks sound chunks"
compare "$WORK/native-calm.txt" "$WORK/wasm-calm.txt" || { echo "(the calm presentation)"; exit 1; }
echo "the calm presentation identical too"
