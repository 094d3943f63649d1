#!/usr/bin/env python3
# Raw RGB24 pictures of a full-screen black and white alternation on standard output:
#   frames.py WIDTH HEIGHT PICTURES PICTURES_PER_SIDE
import sys

width, height, pictures, per_side = (int(a) for a in sys.argv[1:5])
black, white = bytes(width * height * 3), bytes([255]) * (width * height * 3)
out = sys.stdout.buffer
for f in range(pictures):
    out.write(white if (f // per_side) % 2 else black)
