// Start-up and the show cycle, shared by every program that plays the show.
#pragma once

// Starts Allegro, the clock, sound, input, the 640x480x16 mode, the back
// buffer and the datafile, in that order, with whatever drivers Allegro
// picks. Returns 1 when the sound system cannot be started (the message is
// printed), 0 when the show can begin; ends the process otherwise.
// `before_step`, when given, is called with each step's name before it
// runs (e.g. "install_sound"), and may end the process there.
int start_up(int argc, void (*before_step)(const char *step) = nullptr);

// Plays the show cycle once, or forever in repeat mode. Returns 0.
int play_show();
