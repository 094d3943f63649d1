// Ending the live show early: Esc, the window's close button, Ctrl+Alt+End,
// SIGINT, SIGTERM and SIGHUP. The requests arrive on other threads; the main
// thread acts on them at points it passes every few milliseconds in every
// scene (each rest and each blit onto the screen), so the scenes know nothing
// of stopping and Allegro is never shut down while the main thread draws.
#pragma once

// Blocks the stop signals in the calling thread and in every thread started
// after it. Call first in main, before allegro_init, so Allegro's own threads
// inherit the mask and its handlers for these signals never run.
void block_stop_signals();

// Arms every way of stopping once start-up has succeeded; call on the main
// thread. Signals that came during start-up take effect at the first rest or
// screen update.
void arm_stop();

// Ends the process if a stop was requested: Allegro released (screen mode
// restored, sound closed), then status 0 for a key or the close button, or
// death by the signal received. Returns otherwise. Main thread only.
void stop_if_requested();
