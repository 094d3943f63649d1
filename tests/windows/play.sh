#!/bin/bash
# strikk.exe from the unpacked release zip, played once under Wine on a
# 640x480 24-bit Xvfb (full screen, x1, colours exact: a 16-bit Windows
# desktop gives GDI framebuffers of 5 bits a channel) with its sound through a
# paced PulseAudio sink: it exits 0; screenshots during the title's hold and
# the end picture's hold are exactly the render's frames (their fingerprints
# equal the golden show's first and last frame of the first cycle); the sound
# runs from the title until the music's end; the cycle's length is printed.
# With "native" after the arguments it plays the Linux program of BUILD the
# same way instead (its sound goes wherever ALSA's default device leads and
# is not checked), for the benchmark's comparison.
# Usage: play.sh BUILD WORK GOLDEN [native]
set -u
BUILD=$1 WORK=$2 GOLDEN=$3 NATIVE=${4:-}
. "$(dirname "$0")/lib.sh"

# how often the screen is grabbed; the holds last 7.5 and 12.5 s
GRAB_EVERY=0.25
# the music is heard in every second from the title until 34.96 s after it
MUSIC_SECONDS=34
TITLE=$(sed -n '1s/^frame 0 [0-9.]* //p' "$GOLDEN")
# the first cycle's last frame: the one before the second cycle's title
END_FRAME=$(awk -v title="$TITLE" '$1 == "frame" { if ($4 == title && last != "" && last != title) { print prev; exit } last = $4; prev = $0 }' "$GOLDEN")
END_PICTURE=${END_FRAME##* }
CYCLE=$(echo "$END_FRAME" | awk '{print $3 + 1/60}')

start_xvfb 640x480x24
start_pulse
unpack_zip "$WORK/zip"
mkdir -p "$WORK/shots"

# the sound, from before the program starts
sound_record "$WORK/capture.wav" || exit 1
started_pids="$started_pids $sound_recorder_pid $sound_sampler_pid"

# the play, with the screen grabbed meanwhile (identical grabs stored once)
started=$(date +%s.%N)
if [ -n "$NATIVE" ]; then
  (cd "$BUILD" && exec ./strikk >"$WORK/out.txt" 2>"$WORK/err.txt") &
else
  (cd "$WORK/zip" && exec "$WINE" ./strikk.exe >"$WORK/out.txt" 2>"$WORK/err.txt") &
fi
pid=$!
deadline=$(( $(date +%s) + 180 ))
: >"$WORK/grabs.txt"
while kill -0 "$pid" 2>/dev/null && [ "$(date +%s)" -lt "$deadline" ]; do
  at=$(date +%s.%N)
  if import -window root -depth 8 rgb:"$WORK/grab.rgb" 2>/dev/null; then
    sum=$(md5sum <"$WORK/grab.rgb" | cut -c1-32)
    [ -f "$WORK/shots/$sum.rgb" ] || mv "$WORK/grab.rgb" "$WORK/shots/$sum.rgb"
    echo "$(echo "scale=3; ($at - $started) / 1" | bc) $sum" >>"$WORK/grabs.txt"
  fi
  sleep "$GRAB_EVERY"
done
if kill -0 "$pid" 2>/dev/null; then
  fail exit "still playing after 180 s"
  kill "$pid"
fi
wait "$pid"
status=$?
ended=$(date +%s.%N)
sleep 0.5
sound_record_stop
[ "$status" -eq 0 ] || fail exit "status $status: $(our_lines "$WORK/err.txt" | head -3)"
[ -z "$(our_lines "$WORK/err.txt")" ] || fail exit "standard error: $(our_lines "$WORK/err.txt" | head -3)"

# the grabs' fingerprints: the title and the end picture, each seen in its hold
python3 "$(dirname "$0")/screen_hash.py" "$WORK"/shots/*.rgb | sed 's|^.*/\([0-9a-f]*\)\.rgb |\1 |' >"$WORK/hashes.txt"
first_seen() {
  awk -v want="$1" 'NR == FNR { h[$1] = $2; next } h[$2] == want { print $1; exit }' "$WORK/hashes.txt" "$WORK/grabs.txt"
}
seen_for() {
  awk -v want="$1" 'NR == FNR { h[$1] = $2; next } h[$2] == want { if (!f) f = $1; l = $1 } END { if (f) printf "%.1f", l - f }' \
    "$WORK/hashes.txt" "$WORK/grabs.txt"
}
title_at=$(first_seen "$TITLE")
end_at=$(first_seen "$END_PICTURE")
echo "$(wc -l <"$WORK/grabs.txt") grabs, $(wc -l <"$WORK/hashes.txt") different pictures"
if [ -z "$title_at" ]; then
  fail title "no grab is the title picture ($TITLE)"
else
  echo "title: first seen $title_at s after the start, on screen for $(seen_for "$TITLE") s of its 7.5 s hold"
fi
if [ -z "$end_at" ]; then
  fail end "no grab is the end picture ($END_PICTURE)"
else
  echo "end picture: first seen $end_at s after the start, on screen for $(seen_for "$END_PICTURE") s of its 12.5 s hold"
fi

# the cycle: from the title to the program's end, beside the render's
if [ -n "$title_at" ]; then
  live=$(echo "scale=2; ($ended - $started - $title_at) / 1" | bc)
  echo "cycle ${NATIVE:-under Wine}: $live s from the title to the exit; the render's cycle is $CYCLE s" \
       "(ratio $(echo "scale=4; $live / $CYCLE" | bc))"
  # a sanity limit, not a figure: a stalled or racing show
  awk -v t="$live" 'BEGIN { exit !(t > 30 && t < 90) }' || fail cycle "the cycle lasted $live s"
fi

# the sound: present from the title's sting to the end of the music
if [ -n "$NATIVE" ]; then
  :
elif python3 "$(dirname "$0")/sound.py" "$WORK/capture.wav" "$MUSIC_SECONDS" >"$WORK/sound.txt"; then
  echo "sound: $(head -1 "$WORK/sound.txt") s into the capture, heard in every second for $MUSIC_SECONDS s"
else
  fail sound "$(cat "$WORK/sound.txt")"
fi
finish
