// The music as DIGMID plays it: data.wee's tune and samples rendered through
// Allegro's own MIDI player, DIGMID and mixer on a virtual millisecond clock,
// then measured: when the last chord has died away, whether some music
// sounds in every second before that, and how loud it is against the sting,
// the steps and the crash at the moments the show starts them.
#include "data.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int RATE = 44100;
constexpr int CHUNK_MS = 10;
constexpr int CHUNK_FRAMES = RATE * CHUNK_MS / 1000;  // 441: whole frames per chunk
constexpr int RENDER_MS = 38000;                      // past the longest cycle
constexpr int DRIVER_ID = AL_ID('V', 'C', 'L', 'K');

// ---------------------------------------------------------------- drivers

// One thread: mutexes need only exist.
void *no_mutex() { static int handle; return &handle; }
void no_mutex_op(void *) {}

// Timer driver without its own interrupt hook: Allegro keeps the queue and
// render() advances it one millisecond at a time.
int clock_init() { return 0; }
void clock_exit() {}
TIMER_DRIVER virtual_clock = {
    DRIVER_ID, "virtual clock", "virtual clock", "virtual clock",
    clock_init, clock_exit, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
_DRIVER_INFO timer_list[] = {{DRIVER_ID, &virtual_clock, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO *timer_drivers() { return timer_list; }

// Digital driver on Allegro's mixer, 16-bit stereo at 44.1 kHz like the ALSA driver.
int mixer_detect(int) { return TRUE; }
int mixer_init(int, int voices);
void mixer_exit(int) { _mixer_exit(); }
DIGI_DRIVER mixer_driver = {
    DRIVER_ID, "mixer", "mixer", "mixer", 0, 0, MIXER_MAX_SFX, MIXER_DEF_SFX,
    mixer_detect, mixer_init, mixer_exit, nullptr, nullptr, nullptr, nullptr, nullptr,
    _mixer_init_voice, _mixer_release_voice, _mixer_start_voice, _mixer_stop_voice, _mixer_loop_voice,
    _mixer_get_position, _mixer_set_position,
    _mixer_get_volume, _mixer_set_volume, _mixer_ramp_volume, _mixer_stop_volume_ramp,
    _mixer_get_frequency, _mixer_set_frequency, _mixer_sweep_frequency, _mixer_stop_frequency_sweep,
    _mixer_get_pan, _mixer_set_pan, _mixer_sweep_pan, _mixer_stop_pan_sweep,
    _mixer_set_echo, _mixer_set_tremolo, _mixer_set_vibrato,
    0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
int mixer_init(int, int voices)
{
    mixer_driver.voices = voices;
    return _mixer_init(CHUNK_FRAMES * 2, RATE, TRUE, TRUE, &mixer_driver.voices);
}
_DRIVER_INFO digi_list[] = {{DRIVER_ID, &mixer_driver, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO *digi_drivers() { return digi_list; }
_DRIVER_INFO midi_list[] = {{MIDI_DIGMID, &midi_digmid, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO *midi_drivers() { return midi_list; }

// ---------------------------------------------------------------- rendering

// Mono sample values (the mean of both channels), one vector per render.
using Pcm = std::vector<double>;

// Advances the clock and mixes until `ms` milliseconds of sound exist;
// `start` runs first, at time 0. `midi_end` gets the millisecond at which the
// MIDI player stopped, or stays -1.
template <class Start>
Pcm render(Start start, int ms, int *midi_end = nullptr)
{
    start();
    Pcm out;
    out.reserve(static_cast<std::size_t>(ms) * RATE / 1000);
    std::vector<std::uint16_t> chunk(CHUNK_FRAMES * 2);
    if (midi_end)
        *midi_end = -1;
    for (int t = 0; t < ms; t += CHUNK_MS) {
        for (int i = 0; i < CHUNK_MS; ++i) {
            _handle_timer_tick(MSEC_TO_TIMER(1));
            if (midi_end && *midi_end < 0 && midi_pos < 0)
                *midi_end = t + i + 1;
        }
        _mix_some_samples(reinterpret_cast<uintptr_t>(chunk.data()), 0, TRUE);
        for (int f = 0; f < CHUNK_FRAMES; ++f) {
            const auto l = static_cast<std::int16_t>(chunk[2 * f]);
            const auto r = static_cast<std::int16_t>(chunk[2 * f + 1]);
            out.push_back((l + r) / 2.0);
        }
    }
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
        // Allegro on the virtual clock, DIGMID on the mixer
        system_none.create_mutex = no_mutex;
        system_none.destroy_mutex = no_mutex_op;
        system_none.lock_mutex = no_mutex_op;
        system_none.unlock_mutex = no_mutex_op;
        system_none.timer_drivers = timer_drivers;
        system_none.digi_drivers = digi_drivers;
        system_none.midi_drivers = midi_drivers;
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, atexit), 0);
        set_config_string("sound", "patches", STRIKK_PATCHES_DAT);
        ASSERT_EQ(install_timer(), 0);
        reserve_voices(8, -1);
        ASSERT_EQ(install_sound(DRIVER_ID, MIDI_DIGMID, nullptr), 0) << allegro_error;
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
