// The calm filter on small synthetic shows drawn into an Allegro memory
// bitmap, refreshed at 60 and 144 Hz: what flashes is held back until a
// 60 Hz viewer's pictures pass the flash meter, and still moves; what does
// not flash passes unchanged at every refresh.
#include "calm.h"
#include "flash.h"

#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr int W = calm::PICTURE_W;
constexpr int H = calm::PICTURE_H;
constexpr std::int64_t SECONDS = 2;
constexpr double LIMIT = flash::FIELD_SHARE_LIMIT;

// A show: draws the screen at instant `us`.
using Source = std::function<void(BITMAP *, std::int64_t us)>;

// black and white swapping `hz` times a second over a centred w x h rectangle
Source alternating(double hz, int w, int h)
{
    return [hz, w, h](BITMAP *b, std::int64_t us) {
        clear_to_color(b, makecol16(0, 0, 0));
        const bool light = static_cast<std::int64_t>(static_cast<double>(us) * hz * 2 / 1e6) % 2 == 1;
        if (light)
            rectfill(b, (W - w) / 2, (H - h) / 2, (W + w) / 2 - 1, (H + h) / 2 - 1, makecol16(255, 255, 255));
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

// a black and white checkerboard of single pixels, flipped at every 1/60 s
Source fine_checkerboard()
{
    return [](BITMAP *b, std::int64_t us) {
        const int phase = static_cast<int>(us * 60 / 1'000'000 % 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                _putpixel16(b, x, y, (x + y + phase) % 2 ? makecol16(255, 255, 255) : makecol16(0, 0, 0));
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
        for (int y = -40; y < H; y += 40)
            for (int x = -40; x < W; x += 40)
                rectfill(b, x + dx, y + dy, x + dx + 39, y + dy + 39,
                         (x / 40 + y / 40) % 2 ? makecol16(255, 255, 255) : makecol16(0, 0, 0));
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
    const flash::Geometry geometry = flash::Geometry::of(W, H);
    flash::Meter judge(geometry);
    flash::Picture cells(geometry);
    std::vector<std::uint16_t> seen(static_cast<std::size_t>(W) * H, 0), last(seen);
    Watched watched;
    std::int64_t slot = 0;
    const std::int64_t refreshes = SECONDS * hz;
    for (std::int64_t k = 0; k <= refreshes; ++k) {
        const std::int64_t us = k * 1'000'000 / hz;
        // the 60 Hz instants passed: each sees the picture shown last
        for (; slot * 1'000'000 / 60 < us; ++slot) {
            cells.from_rgb565(seen.data(), W);
            watched.worst = std::max(watched.worst, judge.push(cells).worst());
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
        {"a full-screen swap at 2 Hz", alternating(2, W, H)},
        {"a swap at 10 Hz over a square of an eighth of a field", alternating(10, 64, 64)},
        {"a moving square", moving_square()},
        {"a fine checkerboard flipping at 60 Hz", fine_checkerboard()},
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
        {"a full-screen swap at 10 Hz", alternating(10, W, H)},
        {"a shake", shake()},
    };
    for (const auto &c : cases) {
        long at_60 = 0;
        for (const int hz : {60, 144}) {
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
