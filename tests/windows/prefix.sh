#!/bin/bash
# The Wine prefix every Windows test runs in, made once per build tree:
# Windows' defaults, plus sound through PulseAudio (the tests' paced sink)
# and windows that no window manager has to confirm (Xvfb has none: Wine
# would wait 2 s for one whenever the program leaves full screen).
# Usage: prefix.sh BUILD WORK
set -u
BUILD=$1 WORK=$2
. "$(dirname "$0")/lib.sh"

if [ ! -f "$WINEPREFIX/.strikk-ready" ]; then
  rm -rf "$WINEPREFIX"
  start=$(date +%s.%N)
  "$WINE" wineboot -i >"$WORK/wineboot.log" 2>&1 || { echo "wineboot failed (see $WORK/wineboot.log)"; exit 1; }
  "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1 &&
    "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
    { echo "cannot set the prefix's registry"; exit 1; }
  "$WINESERVER" -w
  touch "$WINEPREFIX/.strikk-ready"
  echo "made the Wine prefix in $(echo "$(date +%s.%N) - $start" | bc) s"
fi
finish
