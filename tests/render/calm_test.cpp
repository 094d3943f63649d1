// The calm filter on small synthetic shows drawn into an Allegro memory
// bitmap, refreshed at 60, 120 and 144 Hz: what flashes is held back until a
// 60 Hz viewer's pictures pass the flash meter, and still moves; what does
// not flash passes unchanged at every refresh.
#include "calm.h"
#include "flash.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int W = calm::PICTURE_W;
constexpr int H = calm::PICTURE_H;
constexpr std::int64_t SECONDS = 3;
constexpr double LIMIT = 0.25;   // the guidelines' share of a field that may flash

// A show: draws the screen at instant `us`.
using Source = std::function<void(BITMAP *, std::int64_t us)>;

// black and white swapping `hz` times a second over the top `share` of the screen
Source alternating(double hz, double share)
{
    return [hz, share](BITMAP *b, std::int64_t us) {
        clear_to_color(b, makecol16(0, 0, 0));
        const bool light = static_cast<std::int64_t>(static_cast<double>(us) * hz * 2 / 1e6) % 2 == 1;
        if (light)
            rectfill(b, 0, 0, W - 1, static_cast<int>(H * share) - 1, makecol16(255, 255, 255));
    };
}

// a square crossing a black screen, 4 pixels a 1/60 s
Source moving_square()
{
    return [](BITMAP *b, std::int64_t us) {
        clear_to_color(b, makecol16(0, 0, 0));
        const int x = static_cast<int>(us * 60 / 1'000'000 * 4 % (W - 32));
        rectfill(b, x, 200, x + 31, 231, makecol16(255, 255, 255));
    };
}

// grey noise of single pixels, new at every 1/60 s
Source noise()
{
    return [](BITMAP *b, std::int64_t us) {
        std::uint32_t seed = static_cast<std::uint32_t>(us * 60 / 1'000'000) * 2654435761u + 1;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const int v = static_cast<int>(seed >> 24);
                _putpixel16(b, x, y, makecol16(v, v, v));
            }
        }
    };
}

// large light and dark squares moved by 0 to 31 pixels at every 1/1000 s, like the show's shake
Source shake()
{
    return [](BITMAP *b, std::int64_t us) {
        std::uint32_t seed = static_cast<std::uint32_t>(us / 1000) * 2654435761u + 7;
        seed = seed * 1664525u + 1013904223u;
        const int dx = static_cast<int>(seed >> 27);
        seed = seed * 1664525u + 1013904223u;
        const int dy = static_cast<int>(seed >> 27);
        for (int y = 0; y < H; y += 40)
            for (int x = 0; x < W; x += 40)
                rectfill(b, x, y, x + 39, y + 39, ((x + dx) / 40 + (y + dy) / 40) % 2 ? makecol16(255, 255, 255)
                                                                                     : makecol16(0, 0, 0));
    };
}

struct Watched {
    bool identical = true;     // the filter showed the screen at every refresh
    long changes = 0;          // new pictures a 60 Hz viewer saw
    double worst = 0;          // the flash meter's worst share over what that viewer saw
};

// Refreshes `source` through a calm filter at `hz` for SECONDS, and judges
// what it showed as a 60 Hz display shows it: the latest picture at each 1/60 s.
Watched watch(const Source &source, int hz)
{
    BITMAP *screen_bitmap = create_bitmap_ex(16, W, H);
    calm::Filter filter;
    flash::Meter judge(W, H);
    std::vector<std::uint16_t> seen(static_cast<std::size_t>(W) * H, 0), last(seen);
    Watched watched;
    std::int64_t slot = 0;
    const std::int64_t refreshes = SECONDS * hz;
    for (std::int64_t k = 0; k <= refreshes; ++k) {
        const std::int64_t us = k * 1'000'000 / hz;
        // the 60 Hz instants passed: each sees the picture shown last
        for (; slot * 1'000'000 / 60 < us; ++slot) {
            judge.push(seen.data());
            if (seen != last)
                ++watched.changes;
            last = seen;
        }
        source(screen_bitmap, us);
        const auto *pixels = reinterpret_cast<const std::uint16_t *>(screen_bitmap->line[0]);
        const std::uint16_t *shown = filter.show(pixels, us);
        watched.identical = watched.identical && std::memcmp(shown, pixels, seen.size() * sizeof(std::uint16_t)) == 0;
        seen.assign(shown, shown + seen.size());
    }
    watched.worst = judge.worst();
    destroy_bitmap(screen_bitmap);
    return watched;
}

class CalmFilter : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, std::atexit), 0);
        set_color_depth(16);
    }
};

TEST_F(CalmFilter, WhatDoesNotFlashPassesUnchanged)
{
    const struct {
        const char *name;
        Source source;
    } cases[] = {
        {"a full-screen swap at 2 Hz", alternating(2, 1.0)},
        {"a swap at 10 Hz over a tenth of the screen", alternating(10, 0.1)},
        {"a moving square", moving_square()},
        {"fine noise", noise()},
    };
    for (const auto &c : cases) {
        const Watched w = watch(c.source, 60);
        EXPECT_TRUE(w.identical) << c.name << ": a picture was held back";
        EXPECT_LT(w.worst, calm::SAFE_SHARE) << c.name;
    }
}

TEST_F(CalmFilter, FlashingIsHeldBackAtEveryRefreshRate)
{
    const struct {
        const char *name;
        Source source;
    } cases[] = {
        {"a full-screen swap at 10 Hz", alternating(10, 1.0)},
        {"a swap at 10 Hz over half the screen", alternating(10, 0.5)},
        {"a shake", shake()},
    };
    for (const auto &c : cases) {
        long at_60 = 0;
        for (const int hz : {60, 120, 144}) {
            const Watched w = watch(c.source, hz);
            EXPECT_FALSE(w.identical) << c.name << " at " << hz << " Hz: nothing was held back";
            EXPECT_LT(w.worst, LIMIT) << c.name << " at " << hz << " Hz";
            // it still moves, about as often whatever the refresh rate
            EXPECT_GE(w.changes, SECONDS) << c.name << " at " << hz << " Hz";
            if (hz == 60)
                at_60 = w.changes;
            EXPECT_LE(std::abs(w.changes - at_60), at_60 / 2 + 2) << c.name << " at " << hz << " Hz";
        }
    }
}

} // namespace
