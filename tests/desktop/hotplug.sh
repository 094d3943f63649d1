#!/bin/bash
# The looping program rides out screens and speakers coming and going.
# The screens: a sway nested in a headless sway (both run as nobody, pixman
# renderer); the inner one's outputs are windows of the outer one, so they
# can be plugged (`create_output`), unplugged (their window closed), and
# resized (the outer output's mode). The speakers: a PulseAudio null sink,
# unloaded and loaded again. During one cycle of `strikk loop`:
#   - a second screen is plugged in, halving the first (a size change), and
#     the first is unplugged: the show moves to the second;
#   - the sink is removed and, 4 s later, made again;
#   - the last screen is unplugged and, 3 s later, a new one plugged in;
#   - the outer output's mode changes: the new screen becomes 1280x1024.
# Then the end picture and the next cycle's title must show on the last
# screen, fitted (desktop_fitted, as desktop.sh checks them); the title's
# sound, recorded from the new sink, must start with the title picture, as
# seen by small screenshots taken as fast as they come (the sound went on at
# the show's point while no sink was there); the program must end by the close button with status 0,
# its standard error holding only its notes about the sound device.
# usage: hotplug.sh BUILD_DIR DESKTOP_FITTED WORK
set -uo pipefail
build="$(cd "$1" && pwd)"; fitted="$(realpath "$2")"; work="$3"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"; mkdir -p "$work"; work="$(cd "$work" && pwd)"
# shellcheck source=hotplug-stand.sh
. "$here/hotplug-stand.sh"

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
trap stand_stop EXIT

stand_start "$work"
rec_start "$work/cycle1.wav"
play "$work"

# the title on the first screen, full screen
step=title-1; shows title 240,0,1440,1080 smooth 20 || exit 1
# a second screen halves the first, then the first goes
inner create_output; sleep 2
unplug "$(inner_outputs | head -1)"; sleep 2
alive || exit 1
# the speakers go and come back
sink_remove; sleep 4
sink_make; rec_start "$work/cycle2.wav"; sleep 2
# no screen at all for 3 s, then a new one
for o in $(inner_outputs); do unplug "$o"; done; sleep 3
alive || exit 1
inner create_output; sleep 2
# the new screen becomes 1280x1024
outer output HEADLESS-1 mode 1280x1024; sleep 1
alive || exit 1
screen_w=1280 screen_h=1024
step=end-last-screen shows end 0,32,1280,960 sharp 40
# small screenshots, as fast as they come, see the moment the next title
# replaces the end picture
probe_start "$work/probe"
step=title-2 shows title 0,32,1280,960 sharp 30
probe_stop
rss=$(awk '/VmRSS/ {print $2}' "/proc/$program/status")
echo "RSS after the events: $rss kB"
ends
rec_stop

# the title's sound, by the wall clock, against the moment its picture came
sound2=$(title_sound "$work/cycle2.wav" last) || fail "cycle 2: $sound2"
change=$(picture_change "$work/probe") || fail "$change"
if [ "$failures" -eq 0 ]; then
  python3 - "$sound2" $change <<'PY' || fail "the sound is not in time with the picture after the sink came back"
import sys
sound, before, after = map(float, sys.argv[1:])
print(f"the title's sound {sound - after:+.3f} s after the first screenshot that showed the title, "
      f"{sound - before:+.3f} s after the last that did not")
# Both clocks are coarse on a busy machine: the recording's start is taken
# before parec runs (it starts recording up to a second later, which makes
# the sound seem early), and the screenshots come 0.1-1 s apart. A sound that
# stood still while the sink was away would be late by the 4 s it was away;
# within half of that is the show's point.
sys.exit(0 if before - 2 <= sound <= after + 2 else 1)
PY
fi

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed; screenshots and reports are in $work"; exit 1; fi
echo "all checks passed"
