// The calm presentation, shared by every back end: what a refresh shows of
// the screen. A new picture is shown unless showing it would make more than
// SAFE_SHARE of some 10-degree field flash more than three times within a
// second (measured by flash::Meter on what was shown, one picture per 1/60 s);
// then the picture shown last stays until the change is safe. At most one new
// picture a 1/60 s, so the result does not depend on the refresh rate.
// Pictures that take no part in a flash pass unchanged.
#pragma once

#include "flash.h"

#include <cstdint>
#include <vector>

namespace calm {

inline constexpr int PICTURE_W = 640;
inline constexpr int PICTURE_H = 480;

// the share of a field that may flash: a margin under the guidelines' 25 %, above
// the 22 % the noise of the second scene reaches, which is left as it is
inline constexpr double SAFE_SHARE = 0.23;

// the meter's pace: one picture per refresh of a 60 Hz display
inline constexpr std::int64_t SLOTS_PER_SECOND = flash::REFRESH_HZ;

// the live program's switches: the environment variable, else the key
// `calm` in section [strikk] of the Allegro configuration file it reads
inline constexpr const char *ENVIRONMENT = "STRIKK_CALM";
inline constexpr const char *CONFIG_SECTION = "strikk";
inline constexpr const char *CONFIG_KEY = "calm";

// Whether the viewer chose the calm presentation: ENVIRONMENT set to 1, yes,
// true or on (anything else set means no), or, when it is unset or empty, the
// configuration key saying so. Call after allegro_init.
bool chosen();

class Filter {
public:
    Filter();

    // The picture to show at a refresh at instant `us` (microseconds on a
    // clock that never goes back) when the screen holds `screen` (PICTURE_W x
    // PICTURE_H r5g6b5 pixels, rows one after another). Valid until the next call.
    const std::uint16_t *show(const std::uint16_t *screen, std::int64_t us);

    // Whether the last call held back a change: a later refresh must ask again.
    bool holding() const { return holding_; }

    // Whether the last call showed a picture other than the one before.
    bool changed() const { return changed_; }

    // Refreshes at which a change was held back, and new pictures shown.
    long held() const { return held_; }
    long shown() const { return shown_count_; }

private:
    flash::Geometry geometry_;
    flash::Meter meter_;
    flash::Picture shown_cells_;      // the picture shown, reduced for the meter
    flash::Picture candidate_cells_;  // the screen's, when it differs
    std::vector<std::uint16_t> shown_;
    std::int64_t slot_ = 0;       // the 1/60 s slot of the last call
    bool started_ = false;
    bool changed_in_slot_ = false;
    bool holding_ = false;
    bool changed_ = false;
    long held_ = 0;
    long shown_count_ = 0;
};

} // namespace calm
