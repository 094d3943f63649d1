#!/usr/bin/env python3
# The sound a live play left in a capture: when it starts (the first 10 ms
# above -50 dBFS), and the level of every second from there on; each second
# from the start to UNTIL seconds after it must be above -60 dBFS.
# Usage: sound.py CAPTURE.wav UNTIL   (prints "start S" and "quiet K..." lines; status 1 if quiet)
import array
import math
import sys
import wave

ONSET_DBFS, SILENCE_DBFS = -50.0, -60.0


def dbfs(samples):
    if not samples:
        return -200.0
    mean = sum(s * s for s in samples) / len(samples)
    return 10 * math.log10(mean / 32768.0**2) if mean > 0 else -200.0


with wave.open(sys.argv[1]) as capture:
    rate, channels = capture.getframerate(), capture.getnchannels()
    pcm = array.array("h", capture.readframes(capture.getnframes()))
until = float(sys.argv[2])
step = rate * channels // 100
start = next((k for k in range(0, len(pcm), step) if dbfs(pcm[k:k + step]) > ONSET_DBFS), None)
if start is None:
    print("start none: the capture is silent")
    sys.exit(1)
print(f"start {start / (rate * channels):.2f}")
second = rate * channels
quiet = [k for k in range(int(until)) if dbfs(pcm[start + k * second:start + (k + 1) * second]) < SILENCE_DBFS]
levels = [round(dbfs(pcm[start + k * second:start + (k + 1) * second])) for k in range(int(until) + 3)]
print("levels", " ".join(str(v) for v in levels))
if quiet:
    print("quiet seconds after the start:", " ".join(str(k) for k in quiet))
    sys.exit(1)
