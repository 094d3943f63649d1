// The real show on the offline back end, one cycle, checked frame by frame:
// the fixed holds last their waits, and every sound effect starts within a
// video frame of its picture. The music is held back (a seam on play_midi),
// so each effect's first sample stands out of silence.
#include "data.h"
#include "driver.h"
#include "offline.h"
#include "show.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int __wrap_play_midi(MIDI *, int)
{
    return 0;
}

namespace {

constexpr int FPS = 60;
constexpr double MS_PER_FRAME = 1000.0 / FPS;
constexpr double ONE_FRAME = 1.0 + 1e-9;          // frame counts, rounding of MS_PER_FRAME aside
constexpr int RECT_X1 = 160, RECT_Y1 = 256;         // the black rectangle, as far as every shake pass shows it
constexpr int RECT_X2 = 480 - 31, RECT_Y2 = 438 - 31;
constexpr int QUIET_CHUNKS = 10;                    // silence before a new effect: 100 ms

enum class Shows { title, still, end, shake, other };

const char *name(Shows s)
{
    switch (s) {
    case Shows::title: return "title";
    case Shows::still: return "still";
    case Shows::end: return "end";
    case Shows::shake: return "shake";
    default: return "other";
    }
}

bool same_picture(const BITMAP *a, const BITMAP *b)
{
    for (int y = 0; y < SCREEN_H_PX; ++y)
        if (std::memcmp(a->line[y], b->line[y], SCREEN_W_PX * sizeof(std::uint16_t)) != 0)
            return false;
    return true;
}

bool rectangle_black(const BITMAP *s)
{
    for (int y = RECT_Y1; y <= RECT_Y2; ++y) {
        const auto *row = reinterpret_cast<const std::uint16_t *>(s->line[y]);
        for (int x = RECT_X1; x <= RECT_X2; ++x)
            if (row[x] != 0)
                return false;
    }
    return true;
}

Shows classify(const BITMAP *s)
{
    if (same_picture(s, bmp(TITLE_BMP)))
        return Shows::title;
    if (same_picture(s, bmp(ZOOM_BMP)))
        return Shows::still;
    if (same_picture(s, bmp(END_BMP)))
        return Shows::end;
    if (rectangle_black(s))
        return Shows::shake;
    return Shows::other;
}

struct Recording {
    std::vector<Shows> frames;
    std::vector<std::int16_t> sound;    // interleaved stereo
};

// One cycle of the real show, recorded.
const Recording &run_once()
{
    static Recording run;
    static bool done = false;
    if (done)
        return run;
    done = true;
    if (start_up(1) != 0)
        ADD_FAILURE() << "start-up failed";
    Shows last = Shows::other;
    offline::start_recording(FPS, {[&](const BITMAP *s, bool changed) {
                                       if (changed)
                                           last = classify(s);
                                       run.frames.push_back(last);
                                   },
                                   [&](const std::int16_t *pcm, int frames) {
                                       run.sound.insert(run.sound.end(), pcm, pcm + frames * offline::MIX_CHANNELS);
                                   }});
    play_show();
    offline::stop_recording();
    return run;
}

// Runs of equal pictures: (what, first frame, length).
struct Stretch {
    Shows what;
    long first;
    long length;
};

std::vector<Stretch> stretches(const std::vector<Shows> &frames)
{
    std::vector<Stretch> out;
    for (long i = 0; i < static_cast<long>(frames.size()); ++i) {
        if (out.empty() || out.back().what != frames[i])
            out.push_back({frames[i], i, 0});
        ++out.back().length;
    }
    return out;
}

// Frames in which a sound starts after at least QUIET_CHUNKS of silence.
std::vector<long> onsets(const std::vector<std::int16_t> &sound)
{
    std::vector<long> out;
    const long chunk = offline::MIX_CHUNK_FRAMES * offline::MIX_CHANNELS;
    long quiet = QUIET_CHUNKS * chunk;   // the cycle begins in silence
    for (long i = 0; i < static_cast<long>(sound.size()); ++i) {
        if (sound[i] == 0) {
            ++quiet;
            continue;
        }
        if (quiet >= QUIET_CHUNKS * chunk)
            out.push_back(i / offline::MIX_CHANNELS * FPS / offline::MIX_RATE);
        quiet = 0;
    }
    return out;
}

long first_frame_of(const std::vector<Stretch> &s, Shows what)
{
    for (const Stretch &st : s)
        if (st.what == what)
            return st.first;
    return -1;
}

TEST(OfflineShow, HoldsLastTheirWaits)
{
    const Recording &run = run_once();
    const std::vector<Stretch> s = stretches(run.frames);
    std::string seen;
    for (const Stretch &st : s)
        if (st.what != Shows::other)
            seen += std::string(name(st.what)) + " " + std::to_string(st.first) + "+" + std::to_string(st.length) + ", ";
    SCOPED_TRACE(seen);

    // title from frame 0, then walking; still; shake; end picture to the last frame
    ASSERT_GE(s.size(), 5u);
    EXPECT_EQ(s.front().what, Shows::title);
    EXPECT_EQ(s.front().first, 0);
    EXPECT_EQ(s.back().what, Shows::end);
    EXPECT_EQ(s.back().first + s.back().length, static_cast<long>(run.frames.size()));

    // a hold of H ms covers H / (1000 / 60) frames, give or take the frame it starts in
    const struct {
        Shows what;
        double ms;
    } holds[] = {{Shows::title, 7500}, {Shows::still, 3500}, {Shows::shake, 9280}, {Shows::end, 12500}};
    for (const auto &hold : holds) {
        SCOPED_TRACE(name(hold.what));
        long length = 0, count = 0;
        for (const Stretch &st : s)
            if (st.what == hold.what) {
                length = st.length;
                ++count;
            }
        EXPECT_EQ(count, 1) << "one unbroken stretch";
        EXPECT_NEAR(static_cast<double>(length), hold.ms / MS_PER_FRAME, ONE_FRAME);
    }
}

TEST(OfflineShow, EffectsStartWithTheirPictures)
{
    const Recording &run = run_once();
    const std::vector<Stretch> s = stretches(run.frames);
    const std::vector<long> starts = onsets(run.sound);
    ASSERT_EQ(starts.size(), 3u) << "the title sting, the steps and the crash";

    // the title sample in the very frame the title appears
    EXPECT_EQ(starts[0], 0);
    // the steps with the first walk frame, the crash with the first shaken frame
    const long walk = s.size() > 1 ? s[1].first : -1;
    EXPECT_NEAR(static_cast<double>(starts[1]), static_cast<double>(walk), ONE_FRAME);
    EXPECT_NEAR(static_cast<double>(starts[2]), static_cast<double>(first_frame_of(s, Shows::shake)), ONE_FRAME);
}

TEST(OfflineShow, SoundCoversThePicture)
{
    const Recording &run = run_once();
    const double picture_s = static_cast<double>(run.frames.size()) / FPS;
    const double sound_s = static_cast<double>(run.sound.size() / offline::MIX_CHANNELS) / offline::MIX_RATE;
    EXPECT_GE(sound_s, picture_s);
    EXPECT_LT(sound_s - picture_s, offline::MIX_CHUNK_MS / 1000.0 + 1e-9);
}

} // namespace
