#!/bin/bash
# The looping program rides out screens and speakers coming and going.
# The screens: a sway nested in a headless sway (both run as nobody, pixman
# renderer); the inner one's outputs are windows of the outer one, so they
# can be plugged (`create_output`), unplugged (their window closed), and
# resized (the outer output's mode). The speakers: a PulseAudio null sink,
# unloaded and loaded again. Every screen is 1280x1024 unless halved. A
# first cycle of `strikk loop` plays undisturbed; during the second:
#   - a second screen is plugged in, halving the first to 640x1024 (a size
#     change: the title must show there, fitted), and the first is
#     unplugged: the show moves to the second;
#   - the sink is removed and, 4 s later, made again;
#   - the last screen is unplugged and, 3 s later, a new one plugged in.
# Then the end picture and the next cycle's title must show on the new
# screen, fitted (desktop_fitted, as desktop.sh checks them); the title's
# sound, recorded from the new sink, must come with the title picture (seen
# by small screenshots taken as fast as they come) as it does after the
# undisturbed cycle: the sound went on at the show's point while no sink was
# there; the program must end by the close button with status 0,
# its standard error holding only its notes about the sound device. Last, a
# new play's compositor goes away: the program ends with status 1 and says so.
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

stand_start "$work" 1280x1024
rec_start "$work/cycle1.wav"
play "$work"

# the first cycle undisturbed, full screen: how the sound of the next title
# and its picture line up on this stand
step=title-1; shows title 0,32,1280,960 sharp 20 || exit 1
step=end-1 shows end 0,32,1280,960 sharp 40 || exit 1
probe_start "$work/probe-1"
step=title-2 shows title 0,32,1280,960 sharp 30 || exit 1
probe_stop

# a second screen halves the first, then the first goes
inner create_output
screen_w=640
step=title-halved shows title 0,272,640,480 sharp 5
screen_w=1280
unplug "$(inner_outputs | sed -n 1p)"; sleep 2
alive || exit 1
# the speakers go and come back
sink_remove; sleep 4
sink_make; rec_start "$work/cycle2.wav"; sleep 2
# no screen at all for 3 s, then a new one
for o in $(inner_outputs); do unplug "$o"; done; sleep 3
alive || exit 1
inner create_output
probe_start "$work/probe-2"
step=end-2 shows end 0,32,1280,960 sharp 40
step=title-3 shows title 0,32,1280,960 sharp 30
probe_stop
rss=$(awk '/VmRSS/ {print $2}' "/proc/$program/status")
echo "RSS after the events: $rss kB"
ends
rec_stop

# the title's sound, by the wall clock, against the moment its picture came,
# after the sink came back and in the undisturbed cycle
sound1=$(title_sound "$work/cycle1.wav" last) || fail "cycle 1: $sound1"
change1=$(picture_change "$work/probe-1") || fail "cycle 1: $change1"
sound2=$(title_sound "$work/cycle2.wav" last) || fail "cycle 2: $sound2"
change2=$(picture_change "$work/probe-2") || fail "cycle 2: $change2"
if [ "$failures" -eq 0 ]; then
  python3 - "$sound1" $change1 "$sound2" $change2 <<'PY' || fail "the sound is not in time with the picture after the sink came back"
import sys
s1, b1, a1, s2, b2, a2 = map(float, sys.argv[1:])
# the picture changed between two screenshots: the middle, give or take half the gap
o1, o2 = s1 - (a1 + b1) / 2, s2 - (a2 + b2) / 2
print(f"the title's sound after its picture: {o1:+.2f} s (+-{(a1 - b1) / 2:.2f}) undisturbed, "
      f"{o2:+.2f} s (+-{(a2 - b2) / 2:.2f}) after the sink came back")
# The screenshots come 0.1-1 s apart on a busy machine, and a recording's
# start is known to parec's writes (a few hundred ms at most); a sound that
# stood still while the sink was away would be late by the 4 s it was away.
sys.exit(0 if abs(o2 - o1) <= (a1 - b1) / 2 + (a2 - b2) / 2 + 0.5 else 1)
PY
fi

# the compositor itself going away: the show cannot go on, and ends with a
# message and status 1, for a service manager to start it again
play "$work"
step=title-again shows title 0,32,1280,960 sharp 20
stand_kill_inner
for _ in $(seq 50); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$program" 2>/dev/null; then
  fail "the program did not end when its compositor went away"; kill -KILL "$program"; wait "$program"
else
  wait "$program"; status=$?
  echo "the compositor gone: status $status, $(cat "$work/program.err")"
  [ "$status" -eq 1 ] || fail "the compositor gone: status $status, want 1"
  [ "$(cat "$work/program.err")" = "strikk: the connection to the Wayland display server is lost" ] ||
    fail "the compositor gone: standard error: $(head -3 "$work/program.err")"
fi
program=""

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed; screenshots and reports are in $work"; exit 1; fi
echo "all checks passed"
