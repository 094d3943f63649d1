// What ending the live show early needs of each system: the shared part
// (stop.cpp: the requests, the keys, the close button, the stopping points)
// calls these; stop-linux.cpp and stop-windows.cpp each define them.
#pragma once

#include <chrono>

namespace stop_platform {

// a request to end with status 0 (a key or the close button)
inline constexpr int QUIT = -1;

// Records the first request (QUIT or the system's own reason) and wakes the
// main thread; any thread, any time. Defined by the shared part.
void request(int what);

// True once start-up is over and every stopping point is in place. Defined
// by the shared part.
bool armed();

// Wakes the main thread from wait_until; any thread, any time.
void wake();

// True on the thread that plays the show.
bool on_main_thread();

// Waits until `deadline`, or less once wake has been called.
void wait_until(std::chrono::steady_clock::time_point deadline);

// Ends the process for request `what` once Allegro is released: status 0 for
// QUIT, else the way the system ends a program for that reason.
[[noreturn]] void end(int what);

} // namespace stop_platform
