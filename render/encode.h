// The video file: frames and sound of a render, encoded by ffmpeg in one pass
// into a lossless Matroska master (RGB H.264, FLAC), optionally with an
// H.264/AAC copy for sharing. ffmpeg is handed only the pictures that changed,
// each at its own instant (matroska.h), so the master holds every frame of the
// render at its instant while the encoder is spared the repeats. Nothing appears under an output name until that file is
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
    double write_seconds = 0;    // pictures and sound into the pipe (waits for the encoder included)
    double finish_seconds = 0;   // after the last frame: encoder drained, copy made, renamed
    long frames = 0;             // frames of the video
    long distinct_frames = 0;    // of them, pictures that changed
    std::int64_t output_bytes = 0;
};

// Starts the video encoder. On failure prints why and returns false, with
// nothing left behind.
bool open(const Settings &settings);

// The next video frame: the 16-bit screen, expanded exactly to 8 bits per
// channel. `changed` false: the previous frame's picture, not sent again. On
// failure prints why, removes what was written, and ends the process with status 1.
void frame(const BITMAP *screen, bool changed);

// The next interleaved stereo sound, sent on with the pictures; the last chunk
// is held back until finish cuts it to the picture's length.
void sound(const std::int16_t *pcm, int frames);

// Finishes the master (and the copy): the last frame and the rest of the
// sound, the encoder drained, the copy made, the files renamed. On failure prints why, removes what was written, returns false.
bool finish();

// Removes every temporary file; safe to call at any time, also from a signal handler.
void abandon();

const Figures &figures();

} // namespace encode
