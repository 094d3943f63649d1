// The desktop programs' heap: a failed allocation never reaches the code that
// asked for it. Allegro 4 (and the libraries under it) mishandles many failed
// allocations, with double frees and null dereferences, so whatever the
// system allocator refuses is served from a fixed reserve instead, and the
// step that ran short is noted. The program then ends with a message at its
// next stopping point, with every library still in a sound state.
// Linked into the programs only (src/heap.cpp), never into the core library.
#pragma once

namespace heap {

// The program's name in the message; "strikk" unless set.
void set_program(const char *name);

// Names what the program is doing from now on, for the message ("install_sound").
void set_step(const char *step);

// The step during which the system allocator first refused, or null.
const char *ran_short_in();

// When an allocation was refused: "strikk: out of memory during STEP" on
// standard error and exit status 1 (after the exit handlers). Returns otherwise.
void exit_if_short();

} // namespace heap
