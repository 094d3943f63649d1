// Allegro's MIDI player on the MIDI edge cases: it plays each one the check
// accepts in the time the file means, and none it refuses. Measured with
// get_midi_length, which runs the player's own timing without waiting.
// Needs a display for allegro_init (make test provides one).
#include "midi_cases.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The player's own rounding: tempo in whole milliseconds, whole timer ticks per tick.
constexpr double PLAYER_ROUNDING = 0.04;

class MidiPlayer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        started_ = allegro_init() == 0 && install_timer() == 0 && install_sound(DIGI_NONE, MIDI_NONE, nullptr) == 0;
    }
    void SetUp() override
    {
        if (!started_)
            GTEST_SKIP() << "Allegro cannot start here (no display?)";
    }
    static bool started_;
};
bool MidiPlayer::started_ = false;

TEST_F(MidiPlayer, KeepsTheTimeOfWhatTheCheckAcceptsOnly)
{
    for (const midi_cases::Case &c : midi_cases::all()) {
        if (c.seconds < 0)
            continue;   // the player reads past such a track or overflows its sums
        SCOPED_TRACE(c.name);
        datw::Bytes track = c.track;
        MIDI midi{};
        midi.divisions = int(c.divisions);
        midi.track[0].data = track.data();
        midi.track[0].len = int(track.size());
        const double played = get_midi_length(&midi);   // whole seconds, rounded down
        const bool kept = std::fabs(played - c.seconds) <= 1 + PLAYER_ROUNDING * c.seconds;
        EXPECT_EQ(kept, c.refusal == nullptr)
            << "the file means " << c.seconds << " s, the player takes " << played << " s";
    }
}

} // namespace
