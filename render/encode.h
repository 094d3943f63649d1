// The video file: frames and sound of a render, encoded by ffmpeg into a
// lossless Matroska master (RGB H.264, FLAC), optionally with an H.264/AAC
// copy for sharing. Nothing appears under an output name until that file is
// complete: every file is written under a temporary name in the same
// directory and renamed at the end.
#pragma once

#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

namespace encode {

struct Settings {
    std::string output;    // the lossless master (.mkv)
    std::string share;     // the H.264/AAC copy, or empty
    int fps = 60;
};

// Figures of one encode.
struct Figures {
    double convert_seconds = 0;  // 16-bit screen to RGB
    double write_seconds = 0;    // frames into the pipe (waits for the encoder included)
    double finish_seconds = 0;   // after the last frame: encoder drained, sound muxed, copy made
    long frames = 0;
    long distinct_frames = 0;
    std::int64_t output_bytes = 0;
};

// Starts the video encoder. On failure prints why and returns false, with
// nothing left behind.
bool open(const Settings &settings);

// The next video frame: the 16-bit screen, expanded exactly to 8 bits per
// channel. `changed` false repeats the previous frame's picture. On failure
// prints why, removes what was written, and ends the process with status 1.
void frame(const BITMAP *screen, bool changed);

// Appends interleaved stereo sound.
void sound(const std::int16_t *pcm, int frames);

// Finishes the master (and the copy): drains the encoder, adds the sound,
// renames. On failure prints why, removes what was written, returns false.
bool finish();

// Removes every temporary file; safe to call at any time, also from a signal handler.
void abandon();

const Figures &figures();

} // namespace encode
