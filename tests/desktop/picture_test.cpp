// The picture's fit, the window's size and the CPU scaler, on outputs of the
// sizes desktops have.
#include "picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using picture::Fit;
using picture::PICTURE_H;
using picture::PICTURE_W;

namespace {

struct FitCase {
    int out_w, out_h;
    Fit want;
};

// x, y, w, h, whole-number scale, smooth stage
const FitCase FITS[] = {
    {640, 480, {0, 0, 640, 480, 1, false}},          // the picture's own size
    {1280, 960, {0, 0, 1280, 960, 2, false}},        // a window of 2x
    {1300, 1000, {10, 20, 1280, 960, 2, false}},     // 2.03x: whole, bars all round
    {2560, 1440, {320, 0, 1920, 1440, 3, false}},    // 1440p: exactly 3x
    {1920, 1080, {240, 0, 1440, 1080, 3, true}},     // 1080p: 2.25x, 2x would fill 89 %
    {3840, 2160, {480, 0, 2880, 2160, 5, true}},     // 4K: 4.5x
    {2000, 1400, {66, 0, 1867, 1400, 3, true}},      // 2.92x
    {1366, 768, {171, 0, 1024, 768, 2, true}},       // 1.6x
    {320, 240, {0, 0, 320, 240, 1, true}},           // smaller than the picture
};

// Each case gives the output size and the exact Fit expected. For example, 1300x1000 is 2.03x wide
// and 2.08x high, so the whole scale 2 gives 1280x960 centred at (1300-1280)/2=10,
// (1000-960)/2=20. At 1920x1080 the height limits the picture to 2.25x, so it is 1440x1080 at
// x=(1920-1440)/2=240 with the smooth stage.
TEST(Fit, KeepsFourThirdsCentredWholeWhereThatFillsWell)
{
    for (const FitCase &c : FITS) {
        const Fit f = picture::fit_picture(c.out_w, c.out_h);
        // The message prints every field, so a failing case shows which part of the fit moved.
        EXPECT_EQ(f, c.want) << c.out_w << "x" << c.out_h << ": got " << f.x << "," << f.y << " " << f.w << "x"
                             << f.h << " up " << f.up << (f.smooth ? " smooth" : "");
    }
}

// At 2560x1440 the expected multiple is 2, although 3x480 rows would fill the height exactly, so a
// window that fills the whole room is not chosen.
TEST(Fit, WindowIsTheLargestComfortableMultiple)
{
    struct Case {
        int room_w, room_h, want;
    };
    for (const Case c : {Case{1920, 1080, 2}, Case{3840, 2160, 4}, Case{2560, 1440, 2}, Case{1366, 768, 1},
                         Case{640, 480, 1}, Case{5120, 2880, 5}})
        EXPECT_EQ(picture::window_multiple(c.room_w, c.room_h), c.want) << c.room_w << "x" << c.room_h;
}

// Each channel is moved to the top of its byte and its own top bits fill the low ones. So 31
// becomes 255, and a red or blue of 1 or a green of 2 becomes 8.
TEST(Widen, RepeatsTheTopBits)
{
    EXPECT_EQ(picture::widen(0x0000), 0x000000u);
    EXPECT_EQ(picture::widen(0xFFFF), 0xFFFFFFu);
    EXPECT_EQ(picture::widen(0xF800), 0xFF0000u);
    EXPECT_EQ(picture::widen(0x07E0), 0x00FF00u);
    EXPECT_EQ(picture::widen(0x001F), 0x0000FFu);
    EXPECT_EQ(picture::widen(0x0841), 0x080808u);  // r 1, g 2, b 1: 8 each
}

// A picture whose every pixel differs from its neighbours.
std::vector<std::uint16_t> checked_picture()
{
    // Pixels of odd x+y are white. The others are masked with 0x7BEF, which clears each channel's
    // top bit, so they are never white and every pixel differs from its four neighbours.
    std::vector<std::uint16_t> p(PICTURE_W * PICTURE_H);
    for (int y = 0; y < PICTURE_H; ++y)
        for (int x = 0; x < PICTURE_W; ++x)
            p[y * PICTURE_W + x] = static_cast<std::uint16_t>((x + y) % 2 ? 0xFFFF : (x * 7 + y * 13) & 0x7BEF);
    return p;
}

struct Output {
    int w, h;
    std::vector<std::uint32_t> px;
    // Every pixel starts as something other than black, so a bar pixel the scaler never writes
    // fails the comparison with 0.
    Output(int width, int height) : w(width), h(height), px(static_cast<std::size_t>(width) * height, 0xDEADBEEF) {}
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
};

// Inside the fit, output pixel (x,y) must be the widened source pixel ((y-f.y)/up, (x-f.x)/up),
// and outside it must be 0. At 1300x1000, output columns 10 and 11 both show source column 0.
TEST(Scaler, WholeScaleRepeatsEveryPixelEvenlyWithBlackAround)
{
    const auto picture = checked_picture();
    picture::Scaler scaler;
    for (const auto &[w, h] : {std::pair{1300, 1000}, std::pair{640, 480}, std::pair{2560, 1440}}) {
        Output out(w, h);
        // The last argument is the pitch in bytes: w*4 for 32-bit pixels here, and w*2 for the
        // 16-bit output below.
        scaler.draw(picture.data(), out.px.data(), w, h, w * 4);
        const Fit f = picture::fit_picture(w, h);
        long wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const bool in = x >= f.x && y >= f.y && x < f.x + f.w && y < f.y + f.h;
                const std::uint32_t want =
                    in ? picture::widen(picture[((y - f.y) / f.up) * PICTURE_W + (x - f.x) / f.up]) : 0;
                wrong += out.at(x, y) != want;
            }
        EXPECT_EQ(wrong, 0) << w << "x" << h;
    }
}

TEST(Scaler, SmoothStageKeepsCentresAndBlendsOnlyAtEdges)
{
    const auto picture = checked_picture();
    picture::Scaler scaler;
    for (const auto &[w, h] : {std::pair{1920, 1080}, std::pair{3840, 2160}, std::pair{2000, 1400}}) {
        Output out(w, h);
        scaler.draw(picture.data(), out.px.data(), w, h, w * 4);
        const Fit f = picture::fit_picture(w, h);
        ASSERT_TRUE(f.smooth);
        // each picture pixel's centre shows it exactly
        long centres = 0;
        for (int y = 0; y < PICTURE_H; ++y)
            for (int x = 0; x < PICTURE_W; ++x) {
                // This is where the centre of source pixel x lands. At 1920x1080, x=0 gives
                // 0.5*1440/640=1.125, truncated to 1, plus f.x=240, so output column 241.
                const int dx = f.x + static_cast<int>((x + 0.5) * f.w / PICTURE_W);
                const int dy = f.y + static_cast<int>((y + 0.5) * f.h / PICTURE_H);
                centres += out.at(dx, dy) != picture::widen(picture[y * PICTURE_W + x]);
            }
        EXPECT_EQ(centres, 0) << w << "x" << h;
        // sharp: along a row, at most one blended pixel where two picture pixels meet
        const int row = f.y + f.h / 2 + 1, source_row = (row - f.y) * PICTURE_H / f.h;
        int blended = 0;
        for (int x = f.x; x < f.x + f.w; ++x) {
            const int sx = (x - f.x) * PICTURE_W / f.w;
            const std::uint32_t c = out.at(x, row);
            // Integer mapping can put sx one column off the source pixel actually drawn, so a
            // colour equal to either neighbour also counts as unblended.
            const bool pure = c == picture::widen(picture[source_row * PICTURE_W + sx]) ||
                              (sx + 1 < PICTURE_W && c == picture::widen(picture[source_row * PICTURE_W + sx + 1])) ||
                              (sx > 0 && c == picture::widen(picture[source_row * PICTURE_W + sx - 1]));
            blended += !pure;
        }
        // There are 640 source pixels in a row, so at most 639 boundaries, each allowed one
        // blended pixel.
        EXPECT_LE(blended, PICTURE_W - 1) << w << "x" << h;
        // and black bars beside it
        EXPECT_EQ(out.at(0, h / 2), 0u);
        EXPECT_EQ(out.at(w - 1, h / 2), 0u);
    }
}

TEST(Scaler, RedrawsOnlyChangedRowsAndDrawsSixteenBitDisplaysAlike)
{
    auto picture = checked_picture();
    for (const auto &[w, h] : {std::pair{1920, 1080}, std::pair{1280, 960}}) {
        // A Scaler keeps what it drew before: a second draw of an unchanged picture returns no
        // rows. Separate scalers make the first draw of fresh and sixteen full.
        picture::Scaler kept, fresh, sixteen;
        Output out(w, h), again(w, h);
        kept.draw(picture.data(), out.px.data(), w, h, w * 4);
        // rows 100 and 101 change: an intact redraw touches only their rows and equals a full draw
        auto changed = picture;
        for (int x = 0; x < PICTURE_W; ++x)
            changed[100 * PICTURE_W + x] = changed[101 * PICTURE_W + x] = 0x1234;
        // Passing true redraws into out as the previous draw left it. The returned Rows are the
        // half-open output range [first, end) that was rewritten.
        const picture::Rows rows = kept.draw(changed.data(), out.px.data(), w, h, w * 4, true);
        fresh.draw(changed.data(), again.px.data(), w, h, w * 4);
        EXPECT_EQ(out.px, again.px) << w << "x" << h;
        const Fit f = picture::fit_picture(w, h);
        // At 1920x1080, source rows 100 and 101 map to output rows 225 up to 229, and the span may
        // be at most 3*1080/480+2=8 rows.
        EXPECT_LE(rows.first, f.y + 100 * f.h / PICTURE_H) << w << "x" << h;
        EXPECT_GE(rows.end, f.y + 102 * f.h / PICTURE_H) << w << "x" << h;
        EXPECT_LE(rows.end - rows.first, 3 * f.h / PICTURE_H + 2) << w << "x" << h;
        // nothing changed: nothing drawn
        const picture::Rows none = kept.draw(changed.data(), out.px.data(), w, h, w * 4, true);
        EXPECT_EQ(none.first, none.end);
        // at 16 bits a pixel: the same picture, packed back to r5g6b5
        std::vector<std::uint16_t> narrow(static_cast<std::size_t>(w) * h);
        sixteen.draw(changed.data(), narrow.data(), w, h, w * 2);
        long differ = 0;
        for (std::size_t i = 0; i < narrow.size(); ++i) {
            const std::uint32_t c = again.px[i];
            // This repacks the 32-bit result by keeping each channel's top bits. The 16-bit draw
            // must equal that truncation even for blended pixels.
            differ += narrow[i] != (((c >> 8) & 0xF800) | ((c >> 5) & 0x07E0) | ((c >> 3) & 0x001F));
        }
        EXPECT_EQ(differ, 0) << w << "x" << h;
    }
}

} // namespace
