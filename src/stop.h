// Ending the live show early: Esc, the window's close button, Ctrl+Alt+End,
// SIGINT, SIGTERM and SIGHUP. The requests arrive on other threads; the main
// thread acts on them at points it passes every few milliseconds in every
// scene (each rest and each blit onto the screen), so the scenes know nothing
// of stopping and Allegro is never shut down while the main thread draws.
#pragma once

// Blocks the stop signals in the calling thread and in every thread started
// after it, and starts the thread that takes them. Call first in main, before
// allegro_init, so Allegro's own threads inherit the mask and its handlers
// for these signals never run. From then on a stop signal ends the process:
// at the main thread's next stop_if_requested, or, when start-up does not get
// there within half a second (a step that hangs), by the signal without the
// clean-up. 0, or the error number when the thread cannot be started.
int take_stop_signals();

// Arms the keys, the close button and the stopping points of the show once
// start-up has succeeded; call on the main thread. `check`, when given, runs
// at every stopping point too and may end the process there.
void arm_stop(void (*check)() = nullptr);

// Ends the process if a stop was requested: Allegro released (screen mode
// restored, sound closed), then status 0 for a key or the close button, or
// death by the signal received. Returns otherwise. Main thread only; during
// start-up call it between the steps.
void stop_if_requested();
