// Allegro in a web page: a system driver of our own whose timer, digital
// sound and graphics drivers run on the page's clock. The program runs in a
// worker of the page's (site/show-worker.js), off the thread that paints.
//
//  - The page's clock is the page's own monotonic time, standing at 0 until
//    Play (start-up runs before it) and while the page is hidden. Each of its
//    milliseconds ticks Allegro's timer queue once, so `timer`, rest and the
//    MIDI player keep time as live.
//  - rest(n) waits until a deadline n ms on, less what earlier rests overran,
//    handing the worker's thread back to its events (ASYNCIFY) until then;
//    loops that draw without waiting hand it back every YIELD_MS at an update
//    of the screen, so that the page's messages come in.
//  - Every MIX_CHUNK_MS of the page's clock Allegro's mixer makes the next
//    chunk of sound, which the page schedules on Web Audio; the worker's pump
//    does this too while the show waits.
//  - The screen is a 16-bit memory bitmap; the worker takes it at an update
//    (at most one every PICTURE_MS, the rest at the next update or wait) and
//    the page presents it to a canvas, whatever the browser's animation
//    frames do. The calm presentation judges those pictures in another
//    worker (calm-worker.cpp).
#pragma once

#include <cstdint>

namespace web {

// the sound: 44 100 Hz, stereo, signed 16 bits, 10 ms at a time
inline constexpr int MIX_RATE         = 44100;
inline constexpr int MIX_CHUNK_MS     = 10;
inline constexpr int MIX_CHUNK_FRAMES = MIX_RATE * MIX_CHUNK_MS / 1000;

// longest stretch a loop that draws without waiting keeps the worker's thread
inline constexpr double YIELD_MS = 4.0;

// least time between two pictures handed to the page: about a display frame
inline constexpr double PICTURE_MS = 15.0;

// Tells the page that start-up is done and the cycle begins.
void started();

// Tells the page that the show has ended by itself with `status`.
void ended(int status);

} // namespace web
