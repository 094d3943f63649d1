// Fingerprints of a render: one line per video frame (its 16-bit screen) and
// one per sound chunk, in the order the clock produces them, so that two
// renders, or a render and a stored list, compare line by line and the first
// differing line names the frame or chunk and its time in the show.
//
//   frame <k> <seconds> <hash>    the screen at instant k/fps
//   chunk <k> <seconds> <hash>    the k-th 10 ms chunk of sound, from its start
//
// <seconds> has three decimals; <hash> is 16 hex digits.
#pragma once

#include "offline.h"

#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace offline {

// FNV-1a (64 bits) over a 640x480 16-bit screen's pixel rows, taken as
// little-endian 64-bit words; the same picture gives the same hash wherever
// its rows lie in memory.
std::uint64_t hash_screen(const BITMAP *screen);

// FNV-1a (64 bits) over interleaved stereo 16-bit samples, as little-endian bytes.
std::uint64_t hash_sound(const std::int16_t *pcm, int frames);

// One line of the list, newline included.
std::string frame_line(long k, int fps, std::uint64_t hash);
std::string chunk_line(long k, std::uint64_t hash);

// A recorder that writes the list to `out` (left open); a frame that did not
// change reuses the last hash.
Recorder hash_recorder(std::FILE *out, int fps);

} // namespace offline
