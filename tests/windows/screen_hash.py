#!/usr/bin/env python3
# The fingerprint strikk-render gives a 640x480 16-bit screen (FNV-1a over its
# pixels as little-endian 64-bit words; render/hashes.cpp), of raw RGB grabs
# of a 16-bit X server: whatever a grabber scales a 5- or 6-bit channel to,
# its top 5 or 6 bits are that channel.
# Usage: screen_hash.py GRAB.rgb...  (prints "GRAB HASH" a line)
import struct
import sys

WIDTH, HEIGHT = 640, 480
FNV_OFFSET, FNV_PRIME, MASK = 0xCBF29CE484222325, 0x100000001B3, (1 << 64) - 1


def table(f):
    return bytes(f(v) for v in range(256))


def bitwise_or(a, b):
    return (int.from_bytes(a, "little") | int.from_bytes(b, "little")).to_bytes(len(a), "little")


def screen_hash(rgb):
    r, g, b = rgb[0::3], rgb[1::3], rgb[2::3]
    # 5-6-5, little-endian: low byte ggg bbbbb, high byte rrrrr ggg
    low = bitwise_or(g.translate(table(lambda v: ((v >> 2) & 7) << 5)), b.translate(table(lambda v: v >> 3)))
    high = bitwise_or(r.translate(table(lambda v: (v >> 3) << 3)), g.translate(table(lambda v: v >> 5)))
    pixels = bytearray(2 * WIDTH * HEIGHT)
    pixels[0::2], pixels[1::2] = low, high
    h = FNV_OFFSET
    for (word,) in struct.iter_unpack("<Q", pixels):
        h = ((h ^ word) * FNV_PRIME) & MASK
    return f"{h:016x}"


for name in sys.argv[1:]:
    with open(name, "rb") as f:
        rgb = f.read()
    if len(rgb) != WIDTH * HEIGHT * 3:
        raise SystemExit(f"{name}: not a {WIDTH}x{HEIGHT} RGB grab")
    print(name, screen_hash(rgb))
