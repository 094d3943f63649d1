#!/bin/bash
# The Windows build beside the Linux one on this machine: RENDERS runs each
# of one cycle of `strikk-render --hashes` natively and of strikk-render.exe
# under Wine (a warm Wine session: its start-up included, as a user meets
# it), then PLAYS live plays each of strikk (Linux) and strikk.exe (Wine) on
# the same kind of 640x480 16-bit Xvfb, timed from the title's first grab to
# the program's exit; and the sizes of strikk.exe and the zip.
#   bench/windows.sh BUILD [RENDERS] [PLAYS]
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
renders=${2:-3}
plays=${3:-2}
out=$build/bench-out/windows
rm -rf "$out"
mkdir -p "$out"
[ -x /usr/lib/wine/wine64 ] || { echo "bench: Wine is not installed (make windows installs it)" >&2; exit 1; }
export WINEPREFIX=$build/windows/wineprefix WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
[ -f "$WINEPREFIX/.strikk-ready" ] || "$here/tests/windows/prefix.sh" "$build" "$out/prefix" >/dev/null

# seconds a command takes, run in DIR
timed() {
  local dir=$1 start; shift
  start=$(date +%s.%N)
  (cd "$dir" && "$@" >/dev/null 2>&1)
  echo "scale=3; ($(date +%s.%N) - $start) / 1" | bc
}

echo "== one cycle of the offline render (--hashes), seconds per run"
cp "$build/data.wee" "$build/patches.dat" "$build/windows/build/strikk-render.exe" "$out/"
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1   # a warm session
native=""; wine=""
for _ in $(seq "$renders"); do
  native="$native $(timed "$build" ./strikk-render --hashes /dev/null)"
  wine="$wine $(timed "$out" env -u DISPLAY /usr/lib/wine/wine64 ./strikk-render.exe --hashes nul)"
done
echo "native strikk-render:       $native"
echo "strikk-render.exe (Wine):   $wine"

echo "== live plays on a 640x480x16 Xvfb: title to exit"
for k in $(seq "$plays"); do
  "$here/scripts/headless.sh" --force --out "$out/native-$k-headless" \
    "$here/tests/windows/play.sh" "$build" "$out/native-$k" "$here/tests/render/golden.txt" native | grep '^cycle'
  "$here/tests/windows/play.sh" "$build" "$out/wine-$k" "$here/tests/render/golden.txt" | grep '^cycle'
done

echo "== sizes, bytes"
echo "strikk.exe $(stat -c %s "$build/windows/build/strikk.exe")"
echo "strikk-render.exe $(stat -c %s "$build/windows/build/strikk-render.exe")"
for zip in "$build"/windows/strikk-*-win64.zip; do echo "$(basename "$zip") $(stat -c %s "$zip")"; done
