// The desktop back end: Allegro's system, timer, digital sound, graphics and
// keyboard drivers on SDL2, one driver a file, so the live program shows the
// same picture and sound as the render on any Wayland or X11 desktop. Linking
// it makes allegro_init pick these drivers. This header holds what the
// driver files share; display.h the display thread.
//
//  - time (timer.cpp): a thread ticks Allegro's timer queue once per elapsed
//    millisecond of the monotonic clock (timer, the MIDI player); rest sleeps
//    to a deadline;
//  - sound (sound.cpp): Allegro's mixer and DIGMID in MIX_CHUNK_FRAMES
//    chunks, as the render mixes them, written by a thread of ours into the
//    system's own stream (PulseAudio, PipeWire) that holds a lead against
//    stalls, or pulled by SDL's audio device elsewhere; a keeper thread stands
//    in for a device that goes away;
//  - picture (screen.cpp, display.cpp): the screen is the shared 16-bit memory
//    bitmap; a display thread owns the window and presents the screen at most
//    once per refresh, scaled on the CPU (picture.h) into the window's device
//    pixels: X11's framebuffer in shared memory, or buffers of our own on
//    Wayland (wayland.h);
//  - full screen by default (a borderless window at the desktop's resolution,
//    no mode switch), a window with `gfx_card = WIND`; F11 and Alt+Enter switch;
//  - input (keyboard.cpp): Esc, Ctrl+Alt+End and the close button reach
//    Allegro's keyboard handler and close-button callback on the display thread;
//  - the system driver (system.cpp): SDL's start and end, recursive mutexes,
//    the lists of these drivers, and the drivers made once before main.
#pragma once

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <cstdint>

namespace desktop {

// the sound: 44 100 Hz stereo, mixed 10 ms at a time, as the render mixes it
inline constexpr int MIX_RATE         = 44100;
inline constexpr int MIX_CHUNK_FRAMES = 441;

inline constexpr long NS_PER_MS = 1'000'000;

inline constexpr int KEYBOARD_DESKTOP = AL_ID('S', 'D', 'L', 'K');
// full screen and a window, by the names `gfx_card` takes; Allegro's own X11
// and DirectX names mean the same, so existing configuration files keep their meaning
inline constexpr int GFX_FULL         = AL_ID('F', 'U', 'L', 'L');
inline constexpr int GFX_WINDOW       = AL_ID('W', 'I', 'N', 'D');
inline constexpr int GFX_X_FULL       = AL_ID('X', 'W', 'F', 'S');
inline constexpr int GFX_X_WINDOW     = AL_ID('X', 'W', 'I', 'N');
inline constexpr int GFX_DX_FULL      = AL_ID('D', 'X', 'A', 'C');
inline constexpr int GFX_DX_WINDOW    = AL_ID('D', 'X', 'W', 'N');

// the drivers, each filled in once before main by its maker (system.cpp)
extern TIMER_DRIVER timer_desktop;        // timer.cpp
extern DIGI_DRIVER digi_desktop;          // sound.cpp
extern GFX_DRIVER gfx_full;               // screen.cpp
extern GFX_DRIVER gfx_window;             // screen.cpp
extern KEYBOARD_DRIVER keyboard_desktop;  // keyboard.cpp

// Allegro's queue on our clock.
TIMER_DRIVER make_timer_driver();

// The shared mixer driver with the system's sound stream or SDL's device behind it.
DIGI_DRIVER make_digi_driver();
// How long after it is mixed a sound is heard, in ns, as the playing stream
// says: the pictures are shown that much later. 0 before the sound starts and
// on SDL's devices, which hold one small buffer; any thread.
std::int64_t sound_lead_ns();

// The two graphics drivers' init: full screen, or a window.
BITMAP *full_init(int w, int h, int v_w, int v_h, int color_depth);
BITMAP *window_init(int w, int h, int v_w, int v_h, int color_depth);

// The shared screen driver as full screen or as a window.
GFX_DRIVER make_gfx_driver(int id, const char *name, BITMAP *(*init)(int, int, int, int, int), bool windowed);

// A keyboard driver fed by the display thread's key events.
KEYBOARD_DRIVER make_keyboard_driver();

} // namespace desktop
