// The flash measurement on small synthetic videos whose answer is known, at
// the show's size, and the pieces a presentation filter builds on.
#include "flash.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int W = 640;
constexpr int H = 480;
constexpr int HZ = flash::REFRESH_HZ;

struct Rgb {
    std::uint8_t r, g, b;
};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb RED{255, 0, 0};

// the colour of make(v) for v of 0-255 whose relative luminance is nearest to y
template <typename Make> Rgb nearest(double y, Make make)
{
    Rgb best = make(0);
    for (int v = 1; v < 256; ++v) {
        const Rgb c = make(static_cast<std::uint8_t>(v));
        if (std::abs(flash::relative_luminance(c.r, c.g, c.b) - y) <
            std::abs(flash::relative_luminance(best.r, best.g, best.b) - y))
            best = c;
    }
    return best;
}
Rgb grey_of(double y)
{
    return nearest(y, [](std::uint8_t v) { return Rgb{v, v, v}; });
}
Rgb green_of(double y)
{
    return nearest(y, [](std::uint8_t v) { return Rgb{0, v, 0}; });
}

// A 640x480 RGB24 picture.
struct Frame {
    std::vector<std::uint8_t> px = std::vector<std::uint8_t>(W * H * 3);

    void set(int x, int y, Rgb c)
    {
        std::uint8_t *p = &px[(y * W + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    void fill(int x0, int y0, int x1, int y1, Rgb c)
    {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                set(x, y, c);
    }
    void fill(Rgb c) { fill(0, 0, W, H, c); }
};

// which of a flash's two sides frame f shows, flashing hz times a second
bool side(int f, int hz)
{
    return (f * 2 * hz / HZ) % 2 != 0;
}

// squares of side px, offset by shift pixels, in a and b
void checkerboard(Frame &frame, int px, int shift, Rgb a, Rgb b)
{
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            frame.set(x, y, (((x + shift) / px) + (y / px)) % 2 ? a : b);
}

// the share a rule's worst field may reach
struct Range {
    double low, high;
};
constexpr Range NONE{0.0, 0.0};
constexpr Range ALL{1.0, 1.0};
constexpr Range FAILS{flash::FIELD_SHARE_LIMIT, 1.0};

struct Case {
    const char *id;  // the test's name
    const char *name;
    int frames;
    std::function<void(int, Frame &)> draw;
    Range general, red;
};

const double RED_Y = flash::relative_luminance(255, 0, 0);

const Case CASES[] = {
    {"FullScreen10Hz", "full screen black and white at 10 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 10) ? WHITE : BLACK); }, ALL, NONE},
    {"FullScreen2Hz", "full screen black and white at 2 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 2) ? WHITE : BLACK); }, NONE, NONE},
    // three flashes in every second is the most that passes, four fail
    {"FullScreen3Hz", "full screen black and white at 3 Hz", 3 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 3) ? WHITE : BLACK); }, NONE, NONE},
    {"FullScreen4Hz", "full screen black and white at 4 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 4) ? WHITE : BLACK); }, ALL, NONE},
    // a field is a ninth of the screen, so a tenth passes only spread out:
    // squares of 16 px (0.75 degree) every 50 px cover a tenth everywhere
    {"TenthSpread10Hz", "a tenth of the screen spread evenly at 10 Hz", 2 * HZ,
     [](int f, Frame &p) {
         p.fill(BLACK);
         for (int y = 0; y < H; y += 50)
             for (int x = 0; x < W; x += 50)
                 p.fill(x, y, std::min(W, x + 16), std::min(H, y + 16), side(f, 10) ? WHITE : BLACK);
     },
     {0.05, 0.2}, NONE},
    {"TenthInACorner10Hz", "a tenth of the screen in one corner at 10 Hz", 2 * HZ,
     [](int f, Frame &p) {
         p.fill(BLACK);
         p.fill(0, 0, 204, 152, side(f, 10) ? WHITE : BLACK);
     },
     FAILS, NONE},
    {"HalfScreen10Hz", "the left half of the screen at 10 Hz", 2 * HZ,
     [](int f, Frame &p) {
         p.fill(BLACK);
         p.fill(0, 0, W / 2, H, side(f, 10) ? WHITE : BLACK);
     },
     ALL, NONE},
    // both sides at 0.8 or brighter: not a general flash
    {"WhiteAndLightGrey10Hz", "white and a light grey at 10 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 10) ? WHITE : grey_of(0.83)); }, NONE, NONE},
    {"TwoCloseGreys10Hz", "two greys 0.08 apart at 10 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 10) ? grey_of(0.30) : grey_of(0.22)); }, NONE, NONE},
    // red against grey as bright: no change of luminance, only the red rule sees it
    {"RedAndGreyAsBright5Hz", "saturated red and a grey as bright at 5 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 5) ? RED : grey_of(RED_Y)); }, NONE, ALL},
    {"GreenAndGreyAsBright5Hz", "green and a grey as bright at 5 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 5) ? green_of(RED_Y) : grey_of(RED_Y)); }, NONE, NONE},
    // the red's change of luminance without its red: the general rule only
    {"GreyAsBrightAsRedAndBlack5Hz", "a grey as bright as the red and black at 5 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 5) ? grey_of(RED_Y) : BLACK); }, ALL, NONE},
    // (R - G - B) * 320 of 14: a saturated red, but too dark a change
    {"DarkRedAndBlack5Hz", "a dark saturated red and black at 5 Hz", 2 * HZ,
     [](int f, Frame &p) { p.fill(side(f, 5) ? Rgb{60, 0, 0} : BLACK); }, NONE, NONE},
    {"FineCheckerboardMoving", "a checkerboard of single pixels moving a pixel each refresh", 2 * HZ,
     [](int f, Frame &p) { checkerboard(p, 1, f, WHITE, BLACK); }, NONE, NONE},
    {"Checkerboard2pxMoving", "a checkerboard of 2-pixel squares moving a pixel each refresh", 2 * HZ,
     [](int f, Frame &p) { checkerboard(p, 2, f, WHITE, BLACK); }, NONE, NONE},
    {"Checkerboard32pxInverting10Hz", "a checkerboard of 32-pixel squares inverting at 10 Hz", 2 * HZ,
     [](int f, Frame &p) { checkerboard(p, 32, side(f, 10) ? 32 : 0, WHITE, BLACK); }, ALL, NONE},
    {"SlowFade", "a fade from black to white and back over two seconds", 4 * HZ,
     [](int f, Frame &p) {
         const int t = f % (2 * HZ);
         const auto v = static_cast<std::uint8_t>((t < HZ ? t : 2 * HZ - t) * 255 / HZ);
         p.fill({v, v, v});
     },
     NONE, NONE},
    {"FastFade5Hz", "a fade from black to white and back five times a second", 2 * HZ,
     [](int f, Frame &p) {
         const int t = f % 12;
         const auto v = static_cast<std::uint8_t>((t < 6 ? t : 12 - t) * 255 / 6);
         p.fill({v, v, v});
     },
     ALL, NONE},
};

// the worst share of each rule over every refresh of a case
flash::Share measure(const Case &c)
{
    const flash::Geometry g = flash::Geometry::of(W, H);
    flash::Meter meter(g);
    flash::Picture picture(g);
    Frame frame;
    flash::Share worst;
    for (int f = 0; f < c.frames; ++f) {
        c.draw(f, frame);
        picture.from_rgb24(frame.px.data(), W * 3);
        const flash::Share s = meter.push(picture);
        worst.general = std::max(worst.general, s.general);
        worst.red = std::max(worst.red, s.red);
    }
    return worst;
}

class Synthetic : public testing::TestWithParam<Case> {};

TEST_P(Synthetic, VideoGetsItsKnownAnswer)
{
    const Case &c = GetParam();
    const flash::Share s = measure(c);
    EXPECT_GE(s.general, c.general.low) << c.name;
    EXPECT_LE(s.general, c.general.high) << c.name;
    EXPECT_GE(s.red, c.red.low) << c.name;
    EXPECT_LE(s.red, c.red.high) << c.name;
    const bool fails = c.general.low >= flash::FIELD_SHARE_LIMIT || c.red.low >= flash::FIELD_SHARE_LIMIT;
    EXPECT_EQ(s.fails(), fails) << c.name << ": general " << s.general << ", red " << s.red;
}

INSTANTIATE_TEST_SUITE_P(Flash, Synthetic, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case> &p) { return std::string(p.param.id); });

TEST(Flash, RelativeLuminanceOfKnownColours)
{
    struct Known {
        Rgb c;
        double y;
    };
    for (const Known k : {Known{BLACK, 0.0}, Known{WHITE, 1.0}, Known{RED, 0.2126}, Known{{0, 255, 0}, 0.7152},
                          Known{{0, 0, 255}, 0.0722}, Known{{128, 128, 128}, 0.2158605}, Known{{10, 10, 10}, 0.0030353}})
        EXPECT_NEAR(flash::relative_luminance(k.c.r, k.c.g, k.c.b), k.y, 1e-6)
            << int(k.c.r) << "," << int(k.c.g) << "," << int(k.c.b);
}

// Every channel value's linear light is sRGB's formula with this C library's
// pow (glibc's here, which the golden show's calm presentation was made with)
// and the correctly rounded value, as a pow of wider precision rounds it.
TEST(Flash, LinearLightIsSrgbsCurveCorrectlyRounded)
{
    constexpr double KNEE = 0.04045, SLOPE = 12.92, OFFSET = 0.055, GAMMA = 2.4;
    int rounded_checked = 0;
    for (int v = 0; v < 256; ++v) {
        const double c = v / 255.0;
        const double x = (c + OFFSET) / (1.0 + OFFSET);
        const double formula = c <= KNEE ? c / SLOPE : std::pow(x, GAMMA);
        const double got = flash::linear(static_cast<std::uint8_t>(v));
        EXPECT_EQ(got, formula) << "channel " << v;
        if (c <= KNEE)
            continue;
        // the wider result's distance from the halfway points between doubles
        // must exceed its own error for its rounding to be the correct one
        const long double wide = std::pow(static_cast<long double>(x), static_cast<long double>(GAMMA));
        const double near = static_cast<double>(wide);
        const long double half_ulp = (std::nextafter(near, 2.0) - near) / 2.0L;
        const long double from_half = half_ulp - std::abs(wide - near);
        if (from_half > half_ulp * 1e-3L) {
            EXPECT_EQ(got, near) << "channel " << v;
            ++rounded_checked;
        }
    }
    EXPECT_GT(rounded_checked, 240);
}

TEST(Flash, CellsAreATenthOfADegreeTwiceAndAFieldAThirdEachWay)
{
    struct Size {
        int w, h, cell, cols, rows, field_cols, field_rows;
    };
    for (const Size s : {Size{640, 480, 4, 160, 120, 53, 40}, Size{1024, 768, 7, 147, 110, 49, 37},
                         Size{64, 48, 1, 64, 48, 21, 16}, Size{2, 2, 1, 2, 2, 1, 1}}) {
        const flash::Geometry g = flash::Geometry::of(s.w, s.h);
        EXPECT_EQ(g.cell, s.cell) << s.w << "x" << s.h;
        EXPECT_EQ(g.cols, s.cols) << s.w << "x" << s.h;
        EXPECT_EQ(g.rows, s.rows) << s.w << "x" << s.h;
        EXPECT_EQ(g.field_cols, s.field_cols) << s.w << "x" << s.h;
        EXPECT_EQ(g.field_rows, s.field_rows) << s.w << "x" << s.h;
    }
}

// A 16-bit picture, its widening to packed 24 bits and the same in planes
// give the same cells, whatever the row strides.
TEST(Flash, Rgb565IsItsWideningToRgb24PackedOrInPlanes)
{
    constexpr int STRIDE565 = W + 3;
    constexpr int STRIDE24 = W * 3 + 5;
    constexpr int PLANE_STRIDE = W + 7;
    std::vector<std::uint16_t> narrow(STRIDE565 * H, 0xFFFF);
    std::vector<std::uint8_t> wide(STRIDE24 * H, 0xFF);
    std::vector<std::uint8_t> planes[3];
    for (auto &plane : planes)
        plane.assign(PLANE_STRIDE * H, 0xFF);
    std::uint32_t seed = 12345;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            seed = seed * 1103515245u + 12345u;
            const auto v = static_cast<std::uint16_t>(seed >> 16);
            narrow[y * STRIDE565 + x] = v;
            const unsigned r = v >> 11, g = (v >> 5) & 63, b = v & 31;
            const std::uint8_t channels[3] = {static_cast<std::uint8_t>(r << 3 | r >> 2),
                                              static_cast<std::uint8_t>(g << 2 | g >> 4),
                                              static_cast<std::uint8_t>(b << 3 | b >> 2)};
            for (int c = 0; c < 3; ++c) {
                wide[y * STRIDE24 + x * 3 + c] = channels[c];
                planes[c][y * PLANE_STRIDE + x] = channels[c];
            }
        }
    const flash::Geometry g = flash::Geometry::of(W, H);
    flash::Picture a(g), b(g), c(g);
    a.from_rgb565(narrow.data(), STRIDE565);
    b.from_rgb24(wide.data(), STRIDE24);
    c.from_planes(planes[0].data(), planes[1].data(), planes[2].data(), PLANE_STRIDE);
    for (int i = 0; i < g.cells(); ++i) {
        ASSERT_EQ(a.luminance(i), b.luminance(i)) << "cell " << i;
        ASSERT_EQ(a.red(i), b.red(i)) << "cell " << i;
        ASSERT_EQ(a.saturated(i), b.saturated(i)) << "cell " << i;
        ASSERT_EQ(c.luminance(i), b.luminance(i)) << "cell " << i;
        ASSERT_EQ(c.red(i), b.red(i)) << "cell " << i;
        ASSERT_EQ(c.saturated(i), b.saturated(i)) << "cell " << i;
    }
}

// peek answers what push will, leaves the meter alone, and a copy goes its own way.
TEST(Flash, PeekIsPushWithoutTheStep)
{
    const flash::Geometry g = flash::Geometry::of(W, H);
    flash::Meter meter(g);
    flash::Picture picture(g);
    Frame frame;
    for (int f = 0; f < HZ + 10; ++f) {
        frame.fill(BLACK);
        frame.fill(0, 0, W / 2, H, side(f, 10) ? WHITE : BLACK);
        picture.from_rgb24(frame.px.data(), W * 3);
        const flash::Share asked = meter.peek(picture);
        EXPECT_EQ(meter.peek(picture).general, asked.general) << "frame " << f;
        EXPECT_EQ(meter.frames(), f);
        const flash::Meter before = meter;
        const flash::Share taken = meter.push(picture);
        EXPECT_EQ(taken.general, asked.general) << "frame " << f;
        EXPECT_EQ(taken.red, asked.red) << "frame " << f;
        EXPECT_EQ(meter.frames(), f + 1);
        EXPECT_EQ(before.frames(), f);
        EXPECT_EQ(before.peek(picture).general, asked.general) << "frame " << f;
    }
    // the flashing half: 20 transitions a second, the still half none
    EXPECT_EQ(meter.general_transitions(0), 20);
    EXPECT_EQ(meter.general_transitions(g.cols - 1), 0);
    EXPECT_TRUE(meter.peek(picture).fails());
}

// A picture pushed again as it is (the same serial) counts as a held picture:
// the same shares as the same contents reduced afresh every refresh.
TEST(Flash, AHeldPictureIsCountedAsItsContents)
{
    const flash::Geometry g = flash::Geometry::of(W, H);
    flash::Meter afresh(g), held(g);
    flash::Picture every(g), changed(g);
    Frame frame;
    for (int f = 0; f < 3 * HZ; ++f) {
        // 10 Hz on the left half for a second and a half, then still
        frame.fill(BLACK);
        frame.fill(0, 0, W / 2, H, f < 90 && side(f, 10) ? WHITE : BLACK);
        every.from_rgb24(frame.px.data(), W * 3);
        if (f == 0 || (f < 91 && side(f, 10) != side(f - 1, 10)))
            changed.from_rgb24(frame.px.data(), W * 3);
        const flash::Share a = afresh.push(every), b = held.push(changed);
        ASSERT_EQ(a.general, b.general) << "frame " << f;
        ASSERT_EQ(a.red, b.red) << "frame " << f;
        ASSERT_EQ(afresh.general_transitions(0), held.general_transitions(0)) << "frame " << f;
    }
    EXPECT_EQ(held.general_transitions(0), 0);
}

// The first picture starts the count; a cut is one transition, a flash two.
TEST(Flash, TransitionsAreCountedOncePerTurn)
{
    const flash::Geometry g = flash::Geometry::of(W, H);
    flash::Meter meter(g);
    flash::Picture picture(g);
    Frame frame;
    const Rgb sequence[] = {BLACK, BLACK, WHITE, WHITE, grey_of(0.95), WHITE, BLACK, grey_of(0.05), BLACK, WHITE};
    const int after[] = {0, 0, 1, 1, 1, 1, 2, 2, 2, 3};
    for (std::size_t f = 0; f < std::size(sequence); ++f) {
        frame.fill(sequence[f]);
        picture.from_rgb24(frame.px.data(), W * 3);
        meter.push(picture);
        EXPECT_EQ(meter.general_transitions(0), after[f]) << "after picture " << f;
    }
}

}  // namespace
