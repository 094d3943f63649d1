// What the desktop back end asks of the system itself, one file per system
// (platform-linux.cpp, stream-linux.cpp and service-linux.cpp, platform-windows.cpp): the clock, SDL's choice of servers, the
// system driver's calls that Allegro's own drivers make the system's way,
// the window where no window manager places it, the emergency key, the
// sound output of the system's own where it has one, and the service
// manager that started the program, where there is one.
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
// Returns why the desktop's own display server was passed over, or nullptr.
const char *choose_servers();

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

// A sound output of the system's own that holds a lead of sound ahead of the
// speaker and says how long until what it was handed is heard (PulseAudio, or
// PipeWire's stand-in for it); SDL's device plays where there is none.
struct SoundStream;

// Opens the system's default output for 16-bit stereo at `rate`, asked to
// hold `lead_ms` and to take `chunk_frames` at a time; null where there is
// none, or where SDL_AUDIODRIVER names another output.
SoundStream *open_sound_stream(int rate, int lead_ms, int chunk_frames);

// Hands the stream `count` frames, waiting while it holds its whole lead;
// false once it is lost (the server gone, the sink removed with no other).
bool write_sound(SoundStream *s, const std::int16_t *frames, int count);

// How long until the last frame handed to the stream is heard, in ns; -1
// while the server has not said.
std::int64_t sound_latency_ns(SoundStream *s);

// Closes the stream; the sound it holds is dropped. Null is allowed.
void close_sound_stream(SoundStream *s);

// The service manager that started the program, where it gives one a socket
// to tell it how the program does (systemd's NOTIFY_SOCKET): the watchdog's
// time in ns when it asks for keep-alives from this process, 0 when it asks
// for none, -1 without a service manager (then nothing is opened).
std::int64_t open_service_manager();

// Tells the service manager `state` ("READY=1", "WATCHDOG=1", ...), without
// waiting; once open_service_manager found one.
void notify_service_manager(const char *state);

// Closes the socket to the service manager.
void close_service_manager();

} // namespace desktop::platform
