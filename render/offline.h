// Allegro on a virtual clock: a system, timer, digital sound and graphics
// driver of our own, so the show's unchanged start-up and cycle run with no
// display, no sound card and no real time. Linking this back end makes
// allegro_init pick these drivers.
//
// Time model: virtual time advances only when the show waits or draws.
//  - rest(n) advances n virtual milliseconds;
//  - every update of the screen (a blit or stretch onto it) costs
//    SCREEN_UPDATE_US, so loops that draw without waiting still move time;
//  - each virtual millisecond ticks Allegro's own timer queue once, which
//    drives `timer` and the MIDI player exactly as the live clock does;
//  - every MIX_CHUNK_MS Allegro's mixer makes the next chunk of sound;
//  - a video frame shows the screen as it stands at its instant, or in the
//    calm presentation what calm::Filter shows of it at that instant.
// Whatever happens at instant t takes effect when the clock moves past t,
// after the show's own drawing at t.
#pragma once

#include "drivers.h"

#include <allegro.h>

#include <cstdint>
#include <functional>

namespace offline {

// one update of the screen: close to a present on a 24-bit desktop (benchmark)
inline constexpr std::uint64_t SCREEN_UPDATE_US = drivers::SCREEN_UPDATE_US;

// the sound: 44 100 Hz, stereo, signed 16 bits, mixed 10 ms at a time
inline constexpr int MIX_RATE         = 44100;
inline constexpr int MIX_CHANNELS     = 2;
inline constexpr int MIX_CHUNK_MS     = 10;
inline constexpr int MIX_CHUNK_FRAMES = MIX_RATE * MIX_CHUNK_MS / 1000;

// Where a recording goes: each video frame's screen, each mixed chunk of sound.
struct Recorder {
    std::function<void(const BITMAP *screen, bool changed)> frame;   // changed: since the last frame
    std::function<void(const std::int16_t *pcm, int frames)> sound;  // interleaved stereo
};

// Figures of the run so far.
struct Stats {
    std::uint64_t now_us = 0;          // virtual time since allegro_init
    long screen_updates = 0;
    long frames = 0;                   // video frames recorded
    long chunks = 0;                   // sound chunks mixed while recording
    double mix_seconds = 0;            // CPU time spent in the mixer
    long calm_held = 0;                // calm: frames that kept an older picture
};

// Makes the show's picture and sound go to `recorder` from the current
// instant on, fps frames per virtual second; the instant is frame 0 and the
// start of the first sound chunk; `calm`: the frames are the calm
// presentation's. Call after start-up, before the cycle.
void start_recording(int fps, Recorder recorder, bool calm = false);

// Ends the recording at the current instant: no further frames or sound.
void stop_recording();

// Moves virtual time forward, ticking, mixing and recording on the way.
void advance_us(std::uint64_t us);

Stats stats();

} // namespace offline
