// Allegro drivers without a device, shared by every back end (render/ on a
// virtual clock, web/ in a browser, desktop/ on SDL2), one driver a file:
//  - mixer.cpp: digital sound through Allegro's own mixer, pulled a chunk at a time;
//  - screen.cpp: a screen that is a 16-bit memory bitmap, with a hook on every update;
//  - clock.cpp: a timer driver whose queue the back end's clock ticks;
//  - system.cpp: a system driver for a single thread, whose mutexes need not lock.
// Each back end keeps its own clock and decides when to mix and present.
#pragma once

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <cstdint>
#include <string>

namespace drivers {

// one update of the screen (a blit or stretch onto it) costs at least this:
// close to a present on a 24-bit desktop (benchmark); the render's clock
// charges it, the desktop paces its writes to it
inline constexpr std::uint64_t SCREEN_UPDATE_US = 250;

// The digital sound driver whose voices are Allegro's mixer's, mixing
// chunk_frames stereo frames of 16 bits at `rate` per mix() call; one per
// program, set up by the first call.
DIGI_DRIVER *mixer_driver(int id, const char *name, int chunk_frames, int rate);

// Whether the mixer driver is installed.
bool mixer_running();

// The next chunk of interleaved stereo from the mixer into `out`
// (chunk_frames * 2 values); silence when the mixer is not running.
void mix(std::int16_t *out);

// The graphics driver whose screen is a 16-bit memory bitmap in the pixel
// layout of a 16-bit X display; `updated` runs after every blit or stretch
// onto it, and `drawn` (if any) whenever Allegro's line-by-line drawing lets
// go of it (stretch_blit onto the screen, which no vtable method sees). One
// per program, set up by the first call.
GFX_DRIVER *screen_driver(int id, const char *name, void (*updated)(), void (*drawn)() = nullptr);

// The timer driver of a back end whose clock ticks Allegro's own queue
// (_handle_timer_tick): nothing to start or stop, and `rest` waits as the
// clock sees fit. One per program, set up by the first call.
TIMER_DRIVER *clock_timer_driver(int id, const char *name, void (*rest)(unsigned int, void (*)()));

// A system driver for one thread with these timer, sound and screen drivers,
// DIGMID for the music, no-op mutexes and no input drivers, whose exit drops
// the pinned settings; the caller fills in init, message and yield. One per program.
SYSTEM_DRIVER make_system_driver(int id, const char *name, TIMER_DRIVER *timer, DIGI_DRIVER *digi, GFX_DRIVER *gfx);

// Pins the settings that would make one run's sound or picture differ from
// the next (override_config_data): an empty value gives Allegro's default
// whatever the user's allegro.cfg says; `patches` (an absolute path, or empty
// for Allegro's own search) names the instruments. For a system driver's init.
void pin_settings(const std::string &patches);

// An empty driver list, for the kinds a back end does not provide.
_DRIVER_INFO *no_drivers();

} // namespace drivers
