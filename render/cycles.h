// Repeat mode, counted: strikk-render plays the show as `strikk` does with one
// argument and ends it after a chosen number of cycles. Every cycle begins
// with play_midi, so a link-time seam on it (-Wl,--wrap=play_midi) knows which
// cycle is starting; during the last one it sets `loop` to -1, so the
// unchanged cycle returns after that cycle's end picture hold, exactly where
// the live loop would have started the next one.
#pragma once

#include <vector>

namespace cycles {

// What the process had used when a cycle ended.
struct Mark {
    double wall_seconds = 0;   // wall time of the cycle
    long peak_rss_kb = 0;      // VmHWM at its end
    long rss_kb = 0;           // VmRSS at its end
};

// Plays `count` cycles (at least 1) after start-up; start-up must have been
// given repeat mode when count > 1. Returns play_show's status.
int play(int count);

// One mark per cycle played, in order.
const std::vector<Mark> &marks();

} // namespace cycles
