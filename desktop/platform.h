// What the desktop back end asks of the system itself, one file per system
// (platform-linux.cpp, platform-windows.cpp): the clock, SDL's choice of servers, the
// system driver's calls that Allegro's own drivers make the system's way,
// the window where no window manager places it, and the emergency key.
#pragma once

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <SDL.h>

#include <cstdint>

namespace desktop::platform {

// The monotonic clock in nanoseconds.
std::int64_t now_ns();

// Sleeps until now_ns() reads `deadline`.
void sleep_until(std::int64_t deadline);

// SDL's hints that choose the video and sound servers; before SDL starts.
void choose_servers();

// The display server's protocol errors, from before SDL starts: the harmless
// ones that SDL's own threads cause are let pass, the rest end the process.
void guard_display_errors();

// The system driver's executable name, resource search and yield, as
// Allegro's own system driver for this system has them.
void system_calls(SYSTEM_DRIVER &d);

// Puts the window over the screen (full) or centred at w x h where no window
// manager acts on SDL's requests; nothing where one does.
void place_without_window_manager(SDL_Window *window, bool full, int w, int h);

// Ctrl+Alt+End: ends the process as Allegro's own keyboard driver does.
void end_at_emergency_key();

} // namespace desktop::platform
