// Shared painting helpers of the picture makers.
#include "pic_paint.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pic {

namespace {

// light direction for domes and tubes: from the upper left, towards the viewer
constexpr float LIGHT_X = -0.50f;
// With LIGHT_X and LIGHT_Z this vector has length about 0.997, so the Lambert term in bulge_light
// peaks just under 1; y grows downwards on screen, hence the negative value for light from above.
constexpr float LIGHT_Y = -0.62f;
constexpr float LIGHT_Z = 0.60f;

// Rounds to nearest and clamps, so colours brightened past the range saturate instead of wrapping:
// 300.4 gives 255, -3 gives 0.
int channel(float v)
{
    return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
}

// Integer hash of a lattice point, 0..1.
float lattice(int x, int y, std::uint32_t seed)
{
    // Mixes the seed and both coordinates by multiply, xor and shift steps, so neighbouring
    // lattice points get unrelated values and the same inputs always give the same value.
    std::uint32_t h = seed * 0x27d4eb2du ^ static_cast<std::uint32_t>(x) * 0x85ebca6bu ^ static_cast<std::uint32_t>(y) * 0xc2b2ae35u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    // Keeping 24 bits fits a float's mantissa exactly, so the result spans 0..1 inclusive, with
    // 0xffffff giving exactly 1.0.
    return static_cast<float>(h & 0xffffffu) / static_cast<float>(0xffffff);
}

// Distance from (px, py) to the segment a-b.
float seg_dist(float px, float py, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    // Projects p onto the line through a and b; clamping to 0..1 makes an endpoint the nearest
    // point when the projection falls outside: a=(0,0), b=(10,0), p=(15,3) gives t=1.5, clamped to
    // 1, distance sqrt(25+9), about 5.83.
    float t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0f, 1.0f);
    const float ox = px - (ax + t * dx), oy = py - (ay + t * dy);
    return std::sqrt(ox * ox + oy * oy);
}

// 8x8 font coverage of `text`, one byte per font pixel.
std::vector<unsigned char> glyph_mask(const char *text, int &w)
{
    // w is returned through the reference; the bitmap is at least one pixel wide so empty text
    // still gets a valid bitmap. It is drawn white on black with no background fill, so any
    // nonzero pixel counts as covered.
    w = text_length(font, text);
    BITMAP *tmp = create_bitmap_ex(24, std::max(w, 1), 8);
    clear_to_color(tmp, 0);
    textout_ex(tmp, font, text, 0, 0, makecol24(255, 255, 255), -1);
    std::vector<unsigned char> m(static_cast<size_t>(w) * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < w; ++x)
            m[static_cast<size_t>(y * w + x)] = getpixel(tmp, x, y) != 0;
    destroy_bitmap(tmp);
    return m;
}

} // namespace

int col(Rgb c)
{
    return makecol24(channel(c.r), channel(c.g), channel(c.b));
}

Rgb pixel(BITMAP *bmp, int x, int y)
{
    const int c = getpixel(bmp, x, y);
    return {static_cast<float>(getr24(c)), static_cast<float>(getg24(c)), static_cast<float>(getb24(c))};
}

// The bounds check lets callers draw shapes that overhang the edges; the unchecked 24-bit write
// means targets must be 24-bit bitmaps.
void plot(BITMAP *bmp, int x, int y, Rgb c)
{
    if (x >= 0 && y >= 0 && x < bmp->w && y < bmp->h)
        _putpixel24(bmp, x, y, col(c));
}

// a is clamped, so 0 keeps the pixel and 1 replaces it; the bounds check also guards the read in
// pixel().
void blend(BITMAP *bmp, int x, int y, Rgb c, float a)
{
    if (x >= 0 && y >= 0 && x < bmp->w && y < bmp->h)
        plot(bmp, x, y, mix(pixel(bmp, x, y), c, std::clamp(a, 0.0f, 1.0f)));
}

std::uint32_t Rng::next()
{
    // The 32-bit xorshift with shifts 13, 17, 5: a fixed seed such as 301 in paint_pan replays the
    // same scatter every run.
    s_ ^= s_ << 13;
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
}

float Rng::unit()
{
    // The top 24 bits over 2^24 give [0, 1), never 1, so range(lo, hi) stays below hi.
    return static_cast<float>(next() >> 8) / static_cast<float>(1u << 24);
}

float Rng::range(float lo, float hi)
{
    return lo + (hi - lo) * unit();
}

int Rng::below(int n)
{
    // n must be positive; the result is 0..n-1.
    return static_cast<int>(next() % static_cast<std::uint32_t>(n));
}

float smooth(float e0, float e1, float x)
{
    // Smoothstep: t=0.25 gives 0.15625, t=0.5 gives 0.5. With e0 > e1, as in yarn_ball, the curve
    // falls instead of rising.
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float ridge_top(std::span<const Peak> peaks, float x, float floor)
{
    // Each peak is a V whose sides slope by steep; the smallest y over all peaks is the outline,
    // capped at floor. For x=150, peak {110, 34, 1.1} gives 78 and {240, 78, 0.9} gives 159, so 78
    // wins.
    float top = floor;
    for (const Peak &p : peaks)
        top = std::min(top, p.top + std::fabs(x - p.x) * p.steep);
    return top;
}

float noise(float x, float y, std::uint32_t seed)
{
    // floor rather than truncation keeps negative coordinates in the right cell; the four corner
    // values are blended with smoothstep weights, so the result stays within 0..1.
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float tx = smooth(0, 1, x - fx), ty = smooth(0, 1, y - fy);
    const float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
}

float fbm(float x, float y, std::uint32_t seed, int octaves)
{
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Each octave gets its own seed and coordinates scaled by 2.03 plus an offset so lattices
        // never line up; amplitudes halve, and dividing by their sum (0.9375 for 4 octaves) keeps
        // the result within 0..1.
        sum += amp * noise(x, y, seed + static_cast<std::uint32_t>(o) * 101u);
        norm += amp;
        x = x * 2.03f + 17.1f;
        y = y * 2.03f + 5.3f;
        amp *= 0.5f;
    }
    return sum / norm;
}

Rgb ramp(std::initializer_list<Stop> stops, float t)
{
    // Stops must be non-empty and in ascending order of at; t before the first or after the last
    // takes that end colour. With the sky's stops, t=0.75 gives mix(SKY_MID, SKY_LOW, 0.5).
    const Stop *s = stops.begin();
    if (t <= s[0].at)
        return s[0].c;
    for (size_t k = 1; k < stops.size(); ++k)
        if (t <= s[k].at)
            return mix(s[k - 1].c, s[k].c, (t - s[k - 1].at) / (s[k].at - s[k - 1].at));
    return s[stops.size() - 1].c;
}

void vgradient(BITMAP *bmp, int x0, int y0, int x1, int y1, std::initializer_list<Stop> stops)
{
    for (int y = y0; y <= y1; ++y) {
        // A single-row band (y1 == y0) takes t=0 instead of dividing by zero.
        const float t = y1 > y0 ? static_cast<float>(y - y0) / static_cast<float>(y1 - y0) : 0.0f;
        hline(bmp, x0, y, x1, col(ramp(stops, t)));
    }
}

float bulge_light(float ox, float oy)
{
    // Treats (ox, oy) as a point on a unit hemisphere; the clamp gives oz=0 at and beyond the rim
    // instead of NaN. The result runs from 0.5 facing away to about 1.41 at the highlight; the
    // centre gets about 0.92.
    const float d2 = std::min(1.0f, ox * ox + oy * oy);
    const float oz = std::sqrt(1.0f - d2);
    const float lambert = std::max(0.0f, ox * LIGHT_X + oy * LIGHT_Y + oz * LIGHT_Z);
    const float specular = std::pow(lambert, 12.0f);
    return 0.50f + 0.70f * lambert + 0.22f * specular;
}

void tube(BITMAP *bmp, float ax, float ay, float bx, float by, float r, Rgb base, Rgb rim_colour, float rim)
{
    // Argument order differs from this overload: rim comes before rim_colour in the call.
    tube(bmp, ax, ay, bx, by, r, rim, rim_colour, [&](int, int, float ox, float oy) { return base * bulge_light(ox, oy); });
}

void yarn_ball(BITMAP *bmp, float cx, float cy, float r, Rgb yarn, std::uint32_t seed)
{
    // each band: the normal of its winding plane; strands run along the plane
    constexpr float BANDS[][3] = {
        { 0.00f,  0.00f, 1.00f}, { 0.80f,  0.50f, 0.33f}, {-0.60f,  0.70f, 0.38f},
        { 0.20f, -0.90f, 0.39f}, {-0.85f, -0.20f, 0.49f}, { 0.50f, -0.30f, 0.81f},
    };
    for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y)
        for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r); ++x) {
            const float ox = (static_cast<float>(x) - cx) / r, oy = (static_cast<float>(y) - cy) / r;
            const float d2 = ox * ox + oy * oy;
            if (d2 > 1.0f)
                continue;
            const float oz = std::sqrt(1.0f - d2);
            float strand = 1.0f, edge = 1.0f;
            // Band 0 always applies and later bands override it where the point lies within 0.42
            // of their plane, so the last matching band shows on top, giving layered patches.
            // cos(a*70) draws strands parallel to the plane.
            for (const auto &b : BANDS) {
                // The band normals are not quite unit length; dividing makes a the true distance
                // from the plane.
                const float n = std::hypot(b[0], std::hypot(b[1], b[2]));
                const float a = (ox * b[0] + oy * b[1] + oz * b[2]) / n;
                if (&b == &BANDS[0] || std::fabs(a) < 0.42f) {
                    strand = 0.5f + 0.5f * std::cos(a * 70.0f);
                    // smooth(0.42, 0.36, |a|) is 0 at the band's border and 1 inside, so edge
                    // darkens to 0.6 at the border and stays 1.0 inside.
                    edge = &b == &BANDS[0] ? 1.0f : smooth(0.42f, 0.36f, std::fabs(a)) * 0.4f + 0.6f;
                }
            }
            const float fuzz = 0.9f + 0.2f * noise(static_cast<float>(x) / 1.2f, static_cast<float>(y) / 1.2f, seed);
            // sqrt widens the lit part of each strand; the strand factor spans 0.5..1.05.
            plot(bmp, x, y, yarn * bulge_light(ox, oy) * (0.5f + 0.55f * std::sqrt(strand)) * edge * fuzz);
        }
}

void dome(BITMAP *bmp, float cx, float cy, float rx, float ry, Rgb base, Rgb rim_colour, float rim)
{
    // The box is padded by the rim and one pixel; pixel centres (+0.5) are tested against the
    // inner ellipse, shaded, and the outer one, flat rim colour. rim 0 gives no ring.
    const int x0 = static_cast<int>(cx - rx - rim - 1), x1 = static_cast<int>(cx + rx + rim + 1);
    const int y0 = static_cast<int>(cy - ry - rim - 1), y1 = static_cast<int>(cy + ry + rim + 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float px = static_cast<float>(x) + 0.5f - cx, py = static_cast<float>(y) + 0.5f - cy;
            const float ox = px / rx, oy = py / ry;
            const float d = std::sqrt(ox * ox + oy * oy);
            if (d <= 1.0f)
                plot(bmp, x, y, base * bulge_light(ox, oy));
            else if (std::sqrt((px / (rx + rim)) * (px / (rx + rim)) + (py / (ry + rim)) * (py / (ry + rim))) <= 1.0f)
                plot(bmp, x, y, rim_colour);
        }
}

void soft_shadow(BITMAP *bmp, float cx, float cy, float rx, float ry, float k)
{
    for (int y = static_cast<int>(cy - ry); y <= static_cast<int>(cy + ry); ++y)
        for (int x = static_cast<int>(cx - rx); x <= static_cast<int>(cx + rx); ++x) {
            const float ox = (static_cast<float>(x) - cx) / rx, oy = (static_cast<float>(y) - cy) / ry;
            const float d = ox * ox + oy * oy;
            // d is the squared distance; the factor is 1-k for d <= 0.2 and eases to 1 at the
            // edge, so k=0.55 leaves 45% brightness in the middle.
            if (d < 1.0f && x >= 0 && y >= 0 && x < bmp->w && y < bmp->h)
                plot(bmp, x, y, pixel(bmp, x, y) * (1.0f - k * (1.0f - smooth(0.2f, 1.0f, d))));
        }
}

StitchHit stitch_at(float px, float py, float cw, float ch, std::uint32_t seed)
{
    // each V is two slanted legs reaching up into the row above
    constexpr float TOP = -0.30f, BOTTOM = 0.95f, OUTER = 0.10f, WIDTH = 0.25f;
    // The legs reach up into the row above (TOP is negative), so a point in row j0 may belong to
    // row j0+1's stitch; both rows and both legs are tried and the highest profile z wins. Points
    // beyond hw of every leg keep the gap shade 0.16.
    const int i = static_cast<int>(std::floor(px / cw));
    const float u = px - static_cast<float>(i) * cw;
    const int j0 = static_cast<int>(std::floor(py / ch));
    StitchHit best{i, j0, 0.16f};
    float best_z = 0;
    for (int j = j0; j <= j0 + 1; ++j) {
        const float v = py - static_cast<float>(j) * ch;
        for (int side = 0; side < 2; ++side) {
            const float ax = (side ? 1.0f - OUTER : OUTER) * cw, ay = TOP * ch;
            const float bx = 0.5f * cw, by = BOTTOM * ch;
            const float hw = WIDTH * cw;
            const float d = seg_dist(u, v, ax, ay, bx, by);
            const float z = 1.0f - (d / hw) * (d / hw);
            if (z > best_z) {
                best_z = z;
                // twist of the yarn: fine stripes across the leg, a little uneven per stitch
                const float along = (v - ay) / (by - ay);
                // lattice(i, j) varies each stitch deterministically, so the same seed always
                // knits the same swatch.
                const float twist = 0.9f + 0.1f * std::sin(along * 14.0f + (side ? 1.0f : -1.0f) * u * 0.9f + lattice(i, j, seed) * 6.0f);
                const float sideways = (u - bx) / cw * (side ? 1.0f : -1.0f);
                const float lit = (0.35f + 0.8f * std::sqrt(z)) * twist * (1.0f - 0.35f * sideways * (side ? 1.0f : 0.4f));
                const float fuzz = 0.92f + 0.16f * lattice(static_cast<int>(px * 3), static_cast<int>(py * 3), seed + 7);
                best = {i, j, lit * fuzz * (0.93f + 0.14f * lattice(i, j, seed + 3))};
            }
        }
    }
    return best;
}

int text_width(const char *text, int sx)
{
    return text_length(font, text) * sx;
}

// Each font pixel becomes an sx by sy block. Shadow and outline loops run one pixel beyond the
// glyph box because near() reaches a 3x3 neighbourhood; later passes overwrite earlier ones.
void big_text(BITMAP *bmp, const char *text, int x, int y, int sx, int sy, const TextStyle &style)
{
    int w = 0;
    const std::vector<unsigned char> m = glyph_mask(text, w);
    auto at = [&](int gx, int gy) { return gx >= 0 && gy >= 0 && gx < w && gy < 8 && m[static_cast<size_t>(gy * w + gx)]; };
    auto near = [&](int gx, int gy) {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (at(gx + dx, gy + dy))
                    return true;
        return false;
    };
    auto block = [&](int gx, int gy, int ox, int oy, Rgb c) {
        rectfill(bmp, x + gx * sx + ox, y + gy * sy + oy, x + gx * sx + ox + sx - 1, y + gy * sy + oy + sy - 1, col(c));
    };
    // shadow, then outline, then the ramp-filled glyphs
    if (style.shadow_dx || style.shadow_dy)
        for (int gy = -1; gy <= 8; ++gy)
            for (int gx = -1; gx <= w; ++gx)
                if (style.outlined ? near(gx, gy) : at(gx, gy))
                    block(gx, gy, style.shadow_dx, style.shadow_dy, style.shadow);
    if (style.outlined)
        for (int gy = -1; gy <= 8; ++gy)
            for (int gx = -1; gx <= w; ++gx)
                if (near(gx, gy))
                    block(gx, gy, 0, 0, style.outline);
    for (int gy = 0; gy < 8; ++gy)
        for (int gx = 0; gx < w; ++gx)
            if (at(gx, gy))
                for (int py = 0; py < sy; ++py) {
                    // t spans the full 8*sy height, so all glyphs share one ramp: with sy=4 the
                    // top row gets t of about 0.016.
                    const float t = (static_cast<float>(gy * sy + py) + 0.5f) / static_cast<float>(8 * sy);
                    hline(bmp, x + gx * sx, y + gy * sy + py, x + gx * sx + sx - 1, col(mix(style.top, style.bottom, t)));
                }
}

void big_text_centred(BITMAP *bmp, const char *text, int cx, int y, int sx, int sy, const TextStyle &style)
{
    // Integer halving puts an odd width's extra pixel on the right: width 101 spans cx-50..cx+50.
    big_text(bmp, text, cx - text_width(text, sx) / 2, y, sx, sy, style);
}

} // namespace pic
