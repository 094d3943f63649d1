#!/bin/bash
# The arm64 program plays the show once under qemu-user on the stand-ins
# (the test run's Xvfb and ALSA file device, from scripts/headless.sh): it
# ends with status 0, nothing on standard error, and the whole show's sound
# written. qemu's pace is not the board's, so time is printed, not checked.
# usage: play.sh BUILD_DIR WORK
set -uo pipefail
build="$(cd "$1" && pwd)"; work="$2"
arm="$build/arm64/build"
rm -rf "$work"; mkdir -p "$work"
# machine 183 in its ELF header: aarch64
"$(dirname "$0")/../package/elf.py" "$arm/strikk" 2>/dev/null | grep -x 'machine 183' >/dev/null || { echo "FAIL no arm64 strikk in $arm (make arm64)"; exit 1; }
[ -n "${DISPLAY:-}" ] && [ -n "${STRIKK_CAPTURE:-}" ] ||
  { echo "FAIL no stand-ins: run it under scripts/headless.sh --force"; exit 1; }

# the sound into a file of its own
sed "s|file \"[^\"]*\"|file \"$work/capture.wav\"|" "${ALSA_CONFIG_PATH##*:}" >"$work/asound.conf"
started=$SECONDS
(cd "$arm" && env -u WAYLAND_DISPLAY ALSA_CONFIG_PATH="$STRIKK_ALSA_BASE:$work/asound.conf" \
  timeout 600 qemu-aarch64-static -L "$build/arm64/sysroot" ./strikk >"$work/out" 2>"$work/err")
status=$?
echo "played once under qemu-aarch64 in $((SECONDS - started)) s (the show is about 40 s; qemu's pace is not measured)"
failures=0
[ "$status" = 0 ] || { echo "FAIL status $status: $(head -3 "$work/err")"; failures=1; }
[ ! -s "$work/err" ] || { echo "FAIL standard error: $(head -3 "$work/err")"; failures=1; }
# the show's 40 s of 44.1 kHz 16-bit stereo: at least 30 s of it written
size="$(stat -c %s "$work/capture.wav" 2>/dev/null || echo 0)"
echo "sound: $size bytes"
[ "$size" -gt $((30 * 44100 * 4)) ] || { echo "FAIL only $size bytes of sound"; failures=1; }
[ "$failures" = 0 ] && echo "all cases passed"
exit "$failures"
