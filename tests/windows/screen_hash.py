#!/usr/bin/env python3
# The fingerprint strikk-render gives a 640x480 16-bit screen (FNV-1a over its
# pixels as little-endian 64-bit words), of a picture grabbed from a 16-bit X
# server: each 8-bit channel read back keeps the 5-6-5 bits in its top bits.
# Usage: screen_hash.py IMAGE...  (any format ImageMagick reads; one hash a line)
import subprocess
import sys

WIDTH, HEIGHT = 640, 480
FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
MASK = (1 << 64) - 1


def screen_hash(path):
    rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    if len(rgb) != WIDTH * HEIGHT * 3:
        raise SystemExit(f"{path}: not a {WIDTH}x{HEIGHT} picture")
    pixels = bytearray(WIDTH * HEIGHT * 2)
    for i in range(WIDTH * HEIGHT):
        r, g, b = rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]
        value = (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)
        pixels[2 * i] = value & 0xFF
        pixels[2 * i + 1] = value >> 8
    h = FNV_OFFSET
    for (word,) in __import__("struct").iter_unpack("<Q", pixels):
        h = ((h ^ word) * FNV_PRIME) & MASK
    return f"{h:016x}"


for name in sys.argv[1:]:
    print(screen_hash(name))
