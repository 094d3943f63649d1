# Shared helpers of the tests of the Windows build under Wine (sourced after
# setting BUILD, the build directory, and WORK, a scratch directory of the test).

WINE=/usr/lib/wine/wine64
export WINESERVER=/usr/lib/wine/wineserver64
# the 77 of a skipped test, with its reason: only where Wine is not installed
if [ ! -x "$WINE" ] || ! command -v pulseaudio >/dev/null || ! command -v parec >/dev/null; then
  echo "SKIP: Wine (wine64) and PulseAudio are not installed here; make windows installs them"
  exit 77
fi
[ -f "$BUILD/windows/build/strikk.exe" ] || { echo "no $BUILD/windows/build/strikk.exe: run make windows first"; exit 1; }

# one prefix for every test, made by windows.prefix; no Mono or Gecko prompts
# and none of Wine's own debugging lines
export WINEPREFIX="$BUILD/windows/wineprefix"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
# a Wine session keeps the display of the program that started it, so each
# test waits for the previous one's server to end (they never overlap: ctest
# locks them) and starts its own
[ -d "$WINEPREFIX" ] && "$WINESERVER" -w 2>/dev/null

rm -rf "$WORK"
mkdir -p "$WORK"
failures=0
started_pids=""

# fail NAME MESSAGE: records a failed case
fail() { echo "FAIL [$1] $2"; failures=$((failures + 1)); }

# ends what the test started, by process id
stop_started() {
  for pid in $started_pids; do kill "$pid" 2>/dev/null || true; done
  for pid in $started_pids; do wait "$pid" 2>/dev/null || true; done
  started_pids=""
}
trap stop_started EXIT

# start_xvfb WxHxD: an X server of the test's own on a free display; sets DISPLAY
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -noreset 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  started_pids="$started_pids $!"
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  [ -s "$WORK/display" ] || { echo "Xvfb did not start (see $WORK/xvfb.log)"; exit 1; }
  export DISPLAY=":$(cat "$WORK/display")"
}

# start_pulse: the test's own sound stand-in (scripts/sound.sh), one null sink,
# "strikk", whose monitor plays back what Wine sends it at the sink's pace
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/sound.sh"
start_pulse() {
  sound_start "$WORK/run" strikk || exit 1
  started_pids="$started_pids $sound_server_pid"
  # Wine hands the environment to Windows programs: the Windows SDL has no
  # PulseAudio driver of its own, and reaches the sink through Wine's
  unset SDL_AUDIODRIVER
}

# unpack_zip DIR: the release zip unpacked into DIR, as a user would
unpack_zip() {
  mkdir -p "$1"
  unzip -q -o "$(ls "$BUILD"/windows/strikk-*-win64.zip)" -d "$1"
}

# our_lines FILE: a program's standard error without the lines of the ALSA
# library, which Wine's MIDI probe prints on a machine without a sound card
our_lines() { grep -v -e '^ALSA lib ' "$1" || true; }

# finish: the test's status from the failures recorded
finish() {
  stop_started
  [ "$failures" -eq 0 ] && { echo "ok"; exit 0; }
  echo "$failures failure(s)"
  exit 1
}
