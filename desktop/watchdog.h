// The service manager's watchdog (systemd's notify protocol, where the
// service manager gives the program a socket): READY=1 once the show's first
// picture is presented, then WATCHDOG=1 at most every half of the watchdog's
// time, and only while the show moves: a keep-alive goes out from the display
// thread's turn when, since the last one, the display thread has presented the
// pictures due (none due counts), sound has been handed on, and the show has
// drawn within its longest still picture. A thread that hangs (a frozen sound
// server, a present that never returns, the show's own thread) stops them.
#pragma once

#include <cstdint>

namespace desktop::watchdog {

// Looks for a service manager; at the system's start, before the threads that report.
void start();

// Says the program stops (a clean end); no keep-alive after it. Main thread.
void stop();

// Lets go of the service manager's socket, once the display thread has ended.
void close();

// A chunk of sound handed to the output, or mixed and dropped while there is none; any thread.
void sound_fed();

// The show wrote to the screen; the show's thread.
void show_drew();

// The display thread presented the picture it copied from the screen at
// `copied_at` (ns on the monotonic clock).
void presented(std::int64_t copied_at);

// The display thread's turn ends, `current` when the picture due is on the
// screen (or there is none to show): sends what is due.
void display_turn(bool current);

} // namespace desktop::watchdog
