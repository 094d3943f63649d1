// The music as DIGMID plays it: data.wee's tune and samples rendered through
// Allegro's own MIDI player, DIGMID and mixer on the offline back end's clock,
// then measured: when the last chord has died away, whether some music
// sounds in every second before that, and how loud it is against the sting,
// the steps and the crash at the moments the show starts them.
#include "data.h"
#include "offline.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int RATE = offline::MIX_RATE;
constexpr int RENDER_MS = 38000;                      // past the longest cycle

// ---------------------------------------------------------------- rendering

// Mono sample values (the mean of both channels), one vector per render.
using Pcm = std::vector<double>;

// Moves the offline back end's virtual clock and keeps its sound until `ms`
// milliseconds exist; `start` runs first, at time 0. `midi_end` gets the
// millisecond at which the MIDI player stopped, or stays -1.
template <class Start>
Pcm render(Start start, int ms, int *midi_end = nullptr)
{
    Pcm out;
    out.reserve(static_cast<std::size_t>(ms) * RATE / 1000);
    offline::start_recording(1, {nullptr, [&out](const std::int16_t *pcm, int frames) {
                                     for (int f = 0; f < frames; ++f)
                                         out.push_back((pcm[2 * f] + pcm[2 * f + 1]) / 2.0);
                                 }});
    start();
    if (midi_end)
        *midi_end = -1;
    for (int t = 0; t < ms; ++t) {
        offline::advance_us(1000);
        if (midi_end && *midi_end < 0 && midi_pos < 0)
            *midi_end = t + 1;
    }
    offline::stop_recording();
    return out;
}

// RMS of `pcm` from `from` to `to` seconds, in dB below full scale.
double rms_db(const Pcm &pcm, double from, double to)
{
    const auto a = std::min(pcm.size(), static_cast<std::size_t>(from * RATE));
    const auto b = std::min(pcm.size(), static_cast<std::size_t>(to * RATE));
    double energy = 0;
    for (std::size_t i = a; i < b; ++i)
        energy += pcm[i] * pcm[i];
    const double rms = b > a ? std::sqrt(energy / static_cast<double>(b - a)) : 0;
    return 20 * std::log10(std::max(rms, 1e-3) / 32768.0);
}

// ---------------------------------------------------------------- the suite

constexpr double SILENCE_DB = -70;  // below this a 10 ms stretch counts as silence

// Renders the music alone and each sample alone once for every test.
class MusicSound : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allegro on the offline back end: its virtual clock, DIGMID on its mixer
        ASSERT_EQ(install_allegro(SYSTEM_AUTODETECT, &errno, atexit), 0);
        set_config_string("sound", "patches", STRIKK_PATCHES_DAT);
        ASSERT_EQ(install_timer(), 0);
        reserve_voices(8, -1);
        ASSERT_EQ(install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, nullptr), 0) << allegro_error;
        ASSERT_EQ(midi_driver->id, MIDI_DIGMID);
        data = load_datafile(STRIKK_DATA_WEE);
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(load_midi_patches(), 0) << "no patches in " << STRIKK_PATCHES_DAT;

        // each sound on its own, from a silent mixer
        music = render([] { play_midi(static_cast<MIDI *>(data[MUSIC_MIDI].dat), 0); }, RENDER_MS,
                       &midi_end_ms);
        stop_midi();
        for (const auto &[index, pcm] : {std::pair{TITLE_SAMPLE, &title}, {GAAR_SAMPLE, &steps},
                                         {TERROR_SAMPLE, &crash}})
            *pcm = render([i = index] {
                play_sample(static_cast<SAMPLE *>(data[i].dat), 255, 128, 1000, 0);
            }, 10000);
        std::printf("mixer: %d voices\n", get_mixer_voices());
    }

    static void TearDownTestSuite()
    {
        if (data)
            unload_datafile(data);
        data = nullptr;
        allegro_exit();
    }

    void SetUp() override { ASSERT_FALSE(music.empty()); }

    // Seconds at which the music last rises above silence.
    static double music_end()
    {
        double end = 0;
        const double length = static_cast<double>(music.size()) / RATE;
        for (double t = 0; t + 0.01 <= length; t += 0.01)
            if (rms_db(music, t, t + 0.01) > SILENCE_DB)
                end = t + 0.01;
        return end;
    }

    static DATAFILE *data;
    static Pcm music, title, steps, crash;
    static int midi_end_ms;
};

DATAFILE *MusicSound::data = nullptr;
int MusicSound::midi_end_ms = -1;
Pcm MusicSound::music, MusicSound::title, MusicSound::steps, MusicSound::crash;

// The fixed waits of the shortest cycle: music, title, scenes, end picture.
constexpr double SHORTEST_CYCLE_S = 35.314;

TEST_F(MusicSound, LastChordDiesAwayJustBeforeTheShortestCycleEnds)
{
    const double end = music_end();
    std::printf("music sounds until %.2f s; the player stops at %.3f s\n", end, midi_end_ms / 1e3);
    EXPECT_GE(end, 34.5) << "the piece leaves the end of the cycle silent";
    EXPECT_LE(end, 35.3);
    EXPECT_LT(end, SHORTEST_CYCLE_S) << "the fastest cycle cuts the last chord";

    // the file lasts as long as its sound: the player stops once the release
    // has died away, not while it rings and not long after
    ASSERT_GT(midi_end_ms, 0) << "the player never stopped";
    EXPECT_GE(midi_end_ms / 1e3, end);
    EXPECT_LE(midi_end_ms / 1e3, end + 0.1);
}

TEST_F(MusicSound, SomeMusicSoundsInEverySecondUntilTheEnd)
{
    // every whole second up to the last chord's release
    const double end = music_end();
    std::printf("music, dBFS per second:");
    for (int s = 0; s + 1 <= end; ++s) {
        const double db = rms_db(music, s, s + 1);
        std::printf(" %.0f", db);
        EXPECT_GT(db, -42.0) << "hardly any music from " << s << " to " << s + 1 << " s";
    }
    std::printf("\n");
}

// Sample over music in dB over the 50 ms stretches of `sample` within
// `within_db` of its loudest one, with the sample started `at` seconds into
// the music.
double heard_over(const Pcm &sample, const Pcm &music_pcm, double at, double within_db)
{
    constexpr double WINDOW_S = 0.05;
    const double length = static_cast<double>(sample.size()) / RATE;
    std::vector<double> loudness;
    for (double t = 0; t + WINDOW_S <= length; t += WINDOW_S)
        loudness.push_back(rms_db(sample, t, t + WINDOW_S));
    const double loudest = *std::max_element(loudness.begin(), loudness.end());
    double sample_energy = 0, music_energy = 0;
    for (std::size_t w = 0; w < loudness.size(); ++w) {
        if (loudness[w] < loudest - within_db)
            continue;
        const double t = static_cast<double>(w) * WINDOW_S;
        sample_energy += std::pow(10, loudness[w] / 10);
        music_energy += std::pow(10, rms_db(music_pcm, at + t, at + t + WINDOW_S) / 10);
    }
    return 10 * std::log10(sample_energy / music_energy);
}

TEST_F(MusicSound, StingStepsAndCrashStandOutOfTheMusic)
{
    // each sample where the show starts it (the crash when the still and the
    // chase take their shortest and their usual time): its hits well above
    // the music, the whole sound not below it
    struct Case { const char *name; const Pcm *sample; double at; };
    const Case cases[] = {
        {"title sting", &title, 0.0},
        {"footsteps",   &steps, 7.5},
        {"crash",       &crash, 13.7},
        {"crash",       &crash, 14.1},
    };
    for (const Case &c : cases) {
        const double hits = heard_over(*c.sample, music, c.at, 6);
        const double body = heard_over(*c.sample, music, c.at, 30);
        std::printf("%-12s at %4.1f s: hits %+.1f dB, whole sound %+.1f dB over the music\n", c.name,
                    c.at, hits, body);
        EXPECT_GE(hits, 6.0) << c.name << " at " << c.at << " s: its hits drown in the music";
        EXPECT_GE(body, 0.0) << c.name << " at " << c.at << " s: it sinks under the music";
    }
}

} // namespace
