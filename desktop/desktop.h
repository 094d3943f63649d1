// The desktop back end: Allegro's system, timer, digital sound, graphics and
// keyboard drivers on SDL2, so the live program shows the same picture and
// sound as the render on any Wayland or X11 desktop. Linking it makes
// allegro_init pick these drivers.
//
//  - time: a thread ticks Allegro's timer queue once per elapsed millisecond
//    of the monotonic clock (timer, the MIDI player); rest sleeps to a deadline;
//  - sound: Allegro's mixer and DIGMID, pulled by SDL's audio device in
//    MIX_CHUNK_FRAMES chunks, as the render mixes them;
//  - picture: the screen is the shared 16-bit memory bitmap; a display thread
//    owns the window and presents the screen at most once per refresh, scaled
//    on the CPU (picture.h) into the window's device pixels: X11's framebuffer
//    in shared memory, or buffers of our own on Wayland (wayland.h);
//  - full screen by default (a borderless window at the desktop's resolution,
//    no mode switch), a window with `gfx_card = WIND`; F11 and Alt+Enter switch;
//  - input: Esc, Ctrl+Alt+End and the close button reach Allegro's keyboard
//    handler and close-button callback on the display thread.
#pragma once

namespace desktop {

// the sound: 44 100 Hz stereo, mixed 10 ms at a time, as the render mixes it
inline constexpr int MIX_RATE         = 44100;
inline constexpr int MIX_CHUNK_FRAMES = 441;

} // namespace desktop
