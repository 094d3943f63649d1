// The program's icon: the red ball of yarn of the close-up still with two
// knitting needles stuck into it and a loose strand, on a transparent ground.
// Each size is painted large on magenta and averaged down, so edges are smooth
// and the coverage of each pixel becomes its opacity.
#include "pictures.h"

#include "pic_makers.h"
#include "pic_paint.h"

#include <allegro.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace pic {

namespace {

// the motif's colours, as in the close-up still
constexpr Rgb YARN      = {196, 40, 52};
constexpr Rgb YARN_EDGE = {70, 12, 20};
constexpr Rgb NEEDLE    = {200, 206, 214};
constexpr Rgb STEEL     = {60, 64, 70};
constexpr Rgb KNOB      = {236, 170, 40};

// the layout, in fractions of the icon's side
struct Needle {
    float knob_x, knob_y, tip_x, tip_y;
};
constexpr float BALL_X = 0.50f, BALL_Y = 0.60f, BALL_R = 0.36f, BALL_RIM = 0.018f;
constexpr Needle NEEDLES[] = {
    {0.13f, 0.10f, 0.52f, 0.56f},
    {0.88f, 0.13f, 0.50f, 0.58f},
};
constexpr float NEEDLE_R = 0.026f, NEEDLE_RIM = 0.008f, KNOB_R = 0.062f;
// the loose strand: a cubic curve from the ball's lower left to the corner
constexpr float STRAND[4][2] = {{0.24f, 0.86f}, {0.14f, 1.00f}, {0.06f, 0.78f}, {0.04f, 0.94f}};
constexpr float STRAND_R = 0.020f, STRAND_RIM = 0.008f;

// painted sizes: at least this many canvas pixels across, never fewer than 2 per icon pixel
constexpr int CANVAS_MIN = 1024;
constexpr int SUPERSAMPLE_MIN = 2;

// The motif on a magenta canvas of `side` pixels.
BITMAP *paint_canvas(int side)
{
    BITMAP *bmp = create_bitmap_ex(24, side, side);
    if (!bmp)
        return nullptr;
    clear_to_color(bmp, col(MAGENTA));
    const float s = static_cast<float>(side);

    // the needles first, so the ball hides their tips
    for (const Needle &n : NEEDLES) {
        tube(bmp, n.knob_x * s, n.knob_y * s, n.tip_x * s, n.tip_y * s, NEEDLE_R * s, NEEDLE, STEEL, NEEDLE_RIM * s);
        dome(bmp, n.knob_x * s, n.knob_y * s, KNOB_R * s, KNOB_R * s, KNOB, KNOB * 0.4f, NEEDLE_RIM * s * 1.5f);
    }

    // the loose strand: its dark edge along the whole curve first, then the
    // lit yarn, so the beads it is drawn with run into one thread
    for (int pass = 0; pass < 2; ++pass)
        for (float t = 0.0f; t <= 1.0f; t += 0.002f) {
            const float u = 1.0f - t;
            const float k[4] = {u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t};
            float x = 0, y = 0;
            for (int i = 0; i < 4; ++i) {
                x += k[i] * STRAND[i][0];
                y += k[i] * STRAND[i][1];
            }
            const float r = (pass == 0 ? STRAND_R + STRAND_RIM : STRAND_R) * s;
            dome(bmp, x * s, y * s, r, r, pass == 0 ? YARN_EDGE : YARN, YARN_EDGE, 0.0f);
        }

    // the ball over the strand's end, with a dark edge that keeps it apart
    // from light and dark backgrounds alike
    circlefill(bmp, static_cast<int>(BALL_X * s), static_cast<int>(BALL_Y * s),
               static_cast<int>((BALL_R + BALL_RIM) * s), col(YARN_EDGE));
    yarn_ball(bmp, BALL_X * s, BALL_Y * s, BALL_R * s, YARN, 507);
    return bmp;
}

// Averages each k x k block of the canvas into one pixel of a 32-bit bitmap:
// the colour of its painted (not magenta) pixels, opacity their share.
BITMAP *average_down(BITMAP *canvas, int size, int k)
{
    BITMAP *icon = create_bitmap_ex(32, size, size);
    if (!icon)
        return nullptr;
    const int key = col(MAGENTA);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            float r = 0, g = 0, b = 0;
            int painted = 0;
            for (int sy = y * k; sy < (y + 1) * k; ++sy)
                for (int sx = x * k; sx < (x + 1) * k; ++sx) {
                    const int c = _getpixel24(canvas, sx, sy);
                    if (c == key)
                        continue;
                    r += static_cast<float>(getr24(c));
                    g += static_cast<float>(getg24(c));
                    b += static_cast<float>(getb24(c));
                    ++painted;
                }
            const auto mean = [&](float sum) { return painted ? static_cast<int>(std::lround(sum / static_cast<float>(painted))) : 0; };
            const int alpha = static_cast<int>(std::lround(255.0f * static_cast<float>(painted) / static_cast<float>(k * k)));
            _putpixel32(icon, x, y, makeacol32(mean(r), mean(g), mean(b), alpha));
        }
    return icon;
}

} // namespace

BITMAP *paint_icon(int size)
{
    const int k = std::max(SUPERSAMPLE_MIN, (CANVAS_MIN + size - 1) / size);
    BITMAP *canvas = paint_canvas(size * k);
    if (!canvas)
        return nullptr;
    BITMAP *icon = average_down(canvas, size, k);
    destroy_bitmap(canvas);
    return icon;
}

} // namespace pic

bool make_icons(const std::string &dir)
{
    for (int size : ICON_SIZES) {
        BITMAP *icon = pic::paint_icon(size);
        const std::string path = dir + "/icon-" + std::to_string(size) + ".tga";
        const bool ok = icon && save_tga(path.c_str(), icon, nullptr) == 0;
        if (icon)
            destroy_bitmap(icon);
        if (!ok)
            return false;
    }
    return true;
}
