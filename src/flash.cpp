// Flash measurement: cells of a picture, their turning points, the worst field.
#include "flash.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace flash {

namespace {

// relative luminance of linear red, green and blue
constexpr double LUMA_R = 0.2126;
constexpr double LUMA_G = 0.7152;
constexpr double LUMA_B = 0.0722;
// Linear light of each sRGB channel value: v / 255 / 12.92 up to the knee
// (0.04045), ((v / 255 + 0.055) / 1.055) ^ 2.4 above it, each correctly
// rounded. Held as numbers rather than computed, since the C runtimes' pow
// differ (mingw-w64's runs on the x87 unit and gives other last bits for 94
// of these at Windows' 53-bit x87 precision); glibc's gives these same
// numbers (flash_test checks each against it and against a wider pow).
constexpr std::array<double, 256> LINEAR_LIGHT = {
    0.0, 0x1.3e45677c176f7p-12, 0x1.3e45677c176f7p-11, 0x1.dd681b3a23272p-11,
    0x1.3e45677c176f7p-10, 0x1.8dd6c15b1d4b4p-10, 0x1.dd681b3a23272p-10, 0x1.167cba8c94818p-9,
    0x1.3e45677c176f7p-9, 0x1.660e146b9a5d5p-9, 0x1.8dd6c15b1d4b4p-9, 0x1.b6a31b5259c99p-9,
    0x1.e1e31d70c99ddp-9, 0x1.07c38bf8583a9p-8, 0x1.1fcc2beed6421p-8, 0x1.390ffaf95e279p-8,
    0x1.53936cc7bc928p-8, 0x1.6f5addb50c915p-8, 0x1.8c6a94031b561p-8, 0x1.aac6c0fb97351p-8,
    0x1.ca7381f9f602bp-8, 0x1.eb74e160978d0p-8, 0x1.06e76bbda92b8p-7, 0x1.18c2a5a8a8044p-7,
    0x1.2b4e09b3f0ae3p-7, 0x1.3e8b7b3bde965p-7, 0x1.527cd60af8b85p-7, 0x1.6723eea8d3709p-7,
    0x1.7c8292a3db6b3p-7, 0x1.929a88d67b521p-7, 0x1.a96d91a8016bdp-7, 0x1.c0fd67499fab6p-7,
    0x1.d94bbdefd740ep-7, 0x1.f25a44089883fp-7, 0x1.061551372c694p-6, 0x1.135f3e4c2cce2p-6,
    0x1.210bb8642b172p-6, 0x1.2f1b8c1ae46bdp-6, 0x1.3d8f839b79c0bp-6, 0x1.4c6866b3e9fa4p-6,
    0x1.5ba6fae794313p-6, 0x1.6b4c0380d2deep-6, 0x1.7b5841a1bf3acp-6, 0x1.8bcc74542addbp-6,
    0x1.9ca95898dc8b5p-6, 0x1.adefa9761c020p-6, 0x1.bfa0200597bd9p-6, 0x1.d1bb7381aec1fp-6,
    0x1.e442595227bcap-6, 0x1.f73585185e1b5p-6, 0x1.054ad45d76878p-5, 0x1.0f31ba386ff26p-5,
    0x1.194fcb663747bp-5, 0x1.23a55e62a662ap-5, 0x1.2e32c8e148d11p-5, 0x1.38f85fd21eacfp-5,
    0x1.43f67766310ffp-5, 0x1.4f2d6313fa8d0p-5, 0x1.5a9d759ba5ed0p-5, 0x1.6647010b254eep-5,
    0x1.722a56c2239eep-5, 0x1.7e47c775d2427p-5, 0x1.8a9fa33494b07p-5, 0x1.973239698b9ccp-5,
    0x1.a3ffd8e001389p-5, 0x1.b108cfc6b7fbcp-5, 0x1.be4d6bb31d522p-5, 0x1.cbcdf9a4616f2p-5,
    0x1.d98ac60675833p-5, 0x1.e7841cb4f16dfp-5, 0x1.f5ba48fde2048p-5, 0x1.0216cad240765p-4,
    0x1.096f2671eb815p-4, 0x1.10e65c38a5192p-4, 0x1.187c90bf8bce2p-4, 0x1.2031e85f5d6dap-4,
    0x1.28068731a1952p-4, 0x1.2ffa9111cb94bp-4, 0x1.380e299e53f92p-4, 0x1.40417439ca10fp-4,
    0x1.4894940bddbfbp-4, 0x1.5107ac0261e59p-4, 0x1.599aded247aacp-4, 0x1.624e4ef892ed4p-4,
    0x1.6b221ebb4817ep-4, 0x1.7416702a539d1p-4, 0x1.7d2b65206b527p-4, 0x1.86611f43e9e6ap-4,
    0x1.8fb7c007a4a70p-4, 0x1.992f68abbbc89p-4, 0x1.a2c83a3e6566dp-4, 0x1.ac82559cb3644p-4,
    0x1.b65ddb7354604p-4, 0x1.c05aec3f4fe5ep-4, 0x1.ca79a84ebe030p-4, 0x1.d4ba2fc17a6a5p-4,
    0x1.df1ca289d34b8p-4, 0x1.e9a1206d34003p-4, 0x1.f447c904cbb4ep-4, 0x1.ff10bbbe302c2p-4,
    0x1.04fe0bedfe5f1p-3, 0x1.0a84fe3b36d8fp-3, 0x1.101d443dfc06fp-3, 0x1.15c6ed58eefdfp-3,
    0x1.1b8208da5fef0p-3, 0x1.214ea5fc9514ap-3, 0x1.272cd3e610123p-3, 0x1.2d1ca1a9d1cfbp-3,
    0x1.331e1e479cdf5p-3, 0x1.393158ac3674ep-3, 0x1.3f565fb1a5fd5p-3, 0x1.458d421f735dfp-3,
    0x1.4bd60eaae3e73p-3, 0x1.5230d3f736034p-3, 0x1.589da095dbaa1p-3, 0x1.5f1c8306b3a3cp-3,
    0x1.65ad89b841a2bp-3, 0x1.6c50c307e53bfp-3, 0x1.73063d420fc80p-3, 0x1.79ce06a279303p-3,
    0x1.80a82d5453b5dp-3, 0x1.8794bf727eb3fp-3, 0x1.8e93cb07b8679p-3, 0x1.95a55e0ecec0bp-3,
    0x1.9cc98672cf47ep-3, 0x1.a400520f3619cp-3, 0x1.ab49ceb01c003p-3, 0x1.b2a60a1263b0ap-3,
    0x1.ba1511e3e632dp-3, 0x1.c196f3c39e76fp-3, 0x1.c92bbd41d41fep-3, 0x1.d0d37be045851p-3,
    0x1.d88e3d1250f68p-3, 0x1.e05c0e3d1d3e0p-3, 0x1.e83cfcb7c16f0p-3, 0x1.f03115cb6bfd3p-3,
    0x1.f83866b38924dp-3, 0x1.00297e4ef4553p-2, 0x1.044072557177ap-2, 0x1.086115f6beb3ap-2,
    0x1.0c8b6fb5c735ep-2, 0x1.10bf860ef039ap-2, 0x1.14fd5f782a5a6p-2, 0x1.1945026102997p-2,
    0x1.1d967532b31b1p-2, 0x1.21f1be50339e7p-2, 0x1.2656e41649ae3p-2, 0x1.2ac5ecdb988f8p-2,
    0x1.2f3edef0b0ed8p-2, 0x1.33c1c0a020438p-2, 0x1.384e982e800b1p-2, 0x1.3ce56bda84a81p-2,
    0x1.418641dd0c1bcp-2, 0x1.463120692c7afp-2, 0x1.4ae60dac4229dp-2, 0x1.4fa50fcdfde15p-2,
    0x1.546e2cf0727a9p-2, 0x1.59416b3022858p-2, 0x1.5e1ed0a40daabp-2, 0x1.6306635dbdd7bp-2,
    0x1.67f82969543a2p-2, 0x1.6cf428cd96079p-2, 0x1.71fa678bf915dp-2, 0x1.770aeba0b042ap-2,
    0x1.7c25bb02b7ac5p-2, 0x1.814adba3e0bd9p-2, 0x1.867a5370de0b1p-2, 0x1.8bb428514f067p-2,
    0x1.90f86027cb84ep-2, 0x1.964700d1ef1b1p-2, 0x1.9ba0102864521p-2, 0x1.a10393feefafdp-2,
    0x1.a67192247a9bep-2, 0x1.abea10631e195p-2, 0x1.b16d14802d5cap-2, 0x1.b6faa43c403bbp-2,
    0x1.bc92c5533d785p-2, 0x1.c2357d7c64e5dp-2, 0x1.c7e2d26a596dep-2, 0x1.cd9ac9cb2aef2p-2,
    0x1.d35d69485ffc5p-2, 0x1.d92ab686ff782p-2, 0x1.df02b7279a10dp-2, 0x1.e4e570c6539c5p-2,
    0x1.ead2e8faec526p-2, 0x1.f0cb2558c9ea4p-2, 0x1.f6ce2b6f00983p-2, 0x1.fcdc00c85bec2p-2,
    0x1.017a5575b3cb2p-1, 0x1.048c17ad3c04bp-1, 0x1.07a349c9d9837p-1, 0x1.0abfee888c050p-1,
    0x1.0de208a4444c8p-1, 0x1.11099ad5e83ebp-1, 0x1.1436a7d456eefp-1, 0x1.176932546ca12p-1,
    0x1.1aa13d0906bdap-1, 0x1.1ddecaa307b85p-1, 0x1.2121ddd15aecep-1, 0x1.246a7940f86d1p-1,
    0x1.27b89f9ce8c4bp-1, 0x1.2b0c538e48b07p-1, 0x1.2e6597bc4cca0p-1, 0x1.31c46ecc4528dp-1,
    0x1.3528db61a0f73p-1, 0x1.3892e01df1fccp-1, 0x1.3c027fa0f01ebp-1, 0x1.3f77bc887cd3bp-1,
    0x1.42f29970a68f8p-1, 0x1.467318f3ac22dp-1, 0x1.49f93daa00113p-1, 0x1.4d850a2a4bde1p-1,
    0x1.51168109734e5p-1, 0x1.54ada4da97a1bp-1, 0x1.584a782f1ac23p-1, 0x1.5becfd96a2698p-1,
    0x1.5f95379f1b3edp-1, 0x1.634328d4bbe97p-1, 0x1.66f6d3c2081cfp-1, 0x1.6ab03aefd39aap-1,
    0x1.6e6f60e5452b1p-1, 0x1.72344827d98f6p-1, 0x1.75fef33b6669bp-1, 0x1.79cf64a21d1e2p-1,
    0x1.7da59edc8dab0p-1, 0x1.8181a469a9787p-1, 0x1.856377c6c6224p-1, 0x1.894b1b6fa0377p-1,
    0x1.8d3891de5df49p-1, 0x1.912bdd8b91f45p-1, 0x1.952500ee3dda5p-1, 0x1.9923fe7bd4f67p-1,
    0x1.9d28d8a83edfcp-1, 0x1.a13391e5da09fp-1, 0x1.a5442ca57e52ep-1, 0x1.a95aab567f88fp-1,
    0x1.ad771066afec2p-1, 0x1.b1995e4262a69p-1, 0x1.b5c197546e3f8p-1, 0x1.b9efbe062f086p-1,
    0x1.be23d4bf8981bp-1, 0x1.c25ddde6ecbbbp-1, 0x1.c69ddbe154af1p-1, 0x1.cae3d1124c90bp-1,
    0x1.cf2fbfdbf11f1p-1, 0x1.d381aa9ef2e82p-1, 0x1.d7d993ba988d4p-1, 0x1.dc377d8cc0fd5p-1,
    0x1.e09b6a71e5aa6p-1, 0x1.e5055cc51cbb4p-1, 0x1.e97556e01b351p-1, 0x1.edeb5b1b37216p-1,
    0x1.f2676bcd69adep-1, 0x1.f6e98b4c51466p-1, 0x1.fb71bbec33ab2p-1, 0x1.0000000000000p+0,
};

constexpr std::uint64_t WINDOW_MASK = (std::uint64_t(1) << WINDOW_FRAMES) - 1;
static_assert(WINDOW_FRAMES < 64, "a cell's window is one 64-bit word");

// a new picture's serial number
std::uint64_t next_serial()
{
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

// linear light of each 8-bit channel value
const std::array<float, 256> &linear_table()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[v] = static_cast<float>(linear(static_cast<std::uint8_t>(v)));
        return t;
    }();
    return table;
}

// linear light of each 5- and 6-bit channel, widened as the renderer widens it
struct Table565 {
    std::array<float, 32> five{};
    std::array<float, 64> six{};
};
const Table565 &table565()
{
    static const Table565 table = [] {
        Table565 t;
        for (int v = 0; v < 32; ++v)
            t.five[v] = static_cast<float>(linear(static_cast<std::uint8_t>(v << 3 | v >> 2)));
        for (int v = 0; v < 64; ++v)
            t.six[v] = static_cast<float>(linear(static_cast<std::uint8_t>(v << 2 | v >> 4)));
        return t;
    }();
    return table;
}

// a general transition up from low to value
constexpr auto general_rise = [](float low, bool, float value, bool) {
    return value - low >= LUMINANCE_STEP && low < DARKER_BELOW;
};

// a general transition down from high to value
constexpr auto general_fall = [](float high, bool, float value, bool) {
    return high - value >= LUMINANCE_STEP && value < DARKER_BELOW;
};

// a red transition between from and to, either way: one side a saturated red
constexpr auto red_change = [](float from, bool from_saturated, float to, bool to_saturated) {
    return std::abs(to - from) > RED_STEP && (from_saturated || to_saturated);
};

}  // namespace

// sRGB channel value (0-255) to linear light (0-1)
double linear(std::uint8_t channel)
{
    return LINEAR_LIGHT[channel];
}

// relative luminance (0-1) of an sRGB colour
double relative_luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    return LUMA_R * linear(r) + LUMA_G * linear(g) + LUMA_B * linear(b);
}

// the cells and field of a picture filling the 30-degree screen
Geometry Geometry::of(int width, int height, int cell)
{
    Geometry g;
    g.width = width;
    g.height = height;
    const double pixels_per_degree = width / PICTURE_DEGREES;
    g.cell = cell > 0 ? cell : std::max(1, static_cast<int>(std::lround(CELL_DEGREES * pixels_per_degree)));
    g.cols = (width + g.cell - 1) / g.cell;
    g.rows = (height + g.cell - 1) / g.cell;
    // the field: a third of the screen each way (341 x 256 of 1024 x 768)
    const double field_fraction = FIELD_DEGREES / PICTURE_DEGREES;
    g.field_cols = std::clamp(static_cast<int>(std::lround(field_fraction * width / g.cell)), 1, std::max(1, g.cols));
    g.field_rows = std::clamp(static_cast<int>(std::lround(field_fraction * height / g.cell)), 1, std::max(1, g.rows));
    return g;
}

Picture::Picture(const Geometry &geometry)
    : geometry_(geometry),
      luminance_(geometry.cells()), red_(geometry.cells()), saturated_(geometry.cells()),
      sum_r_(geometry.cols), sum_g_(geometry.cols), sum_b_(geometry.cols)
{
}

// sums each band of cell rows with add_row(y), then turns the sums into cell values
template <typename AddRow> void Picture::reduce(AddRow add_row)
{
    const Geometry &g = geometry_;
    serial_ = next_serial();
    for (int cy = 0; cy < g.rows; ++cy) {
        // sums: every pixel of this band of cells, per cell column
        std::fill(sum_r_.begin(), sum_r_.end(), 0.0f);
        std::fill(sum_g_.begin(), sum_g_.end(), 0.0f);
        std::fill(sum_b_.begin(), sum_b_.end(), 0.0f);
        const int y0 = cy * g.cell;
        const int y1 = std::min(g.height, y0 + g.cell);
        for (int y = y0; y < y1; ++y)
            add_row(y);

        // means: luminance, redness and saturation of each cell
        for (int cx = 0; cx < g.cols; ++cx) {
            const int w = std::min(g.width, (cx + 1) * g.cell) - cx * g.cell;
            const float n = static_cast<float>(w * (y1 - y0));
            const float r = sum_r_[cx] / n, gr = sum_g_[cx] / n, b = sum_b_[cx] / n;
            const int i = cy * g.cols + cx;
            luminance_[i] = static_cast<float>(LUMA_R * r + LUMA_G * gr + LUMA_B * b);
            red_[i] = static_cast<float>(std::max(0.0, (r - gr - b) * RED_SCALE));
            const float total = r + gr + b;
            saturated_[i] = total > 0.0f && r >= RED_RATIO * total;
        }
    }
}

// from packed 8-bit R, G, B pixels
void Picture::from_rgb24(const std::uint8_t *pixels, std::ptrdiff_t stride)
{
    const auto &lin = linear_table();
    const int width = geometry_.width, cell = geometry_.cell;
    reduce([&](int y) {
        const std::uint8_t *p = pixels + y * stride;
        for (int x0 = 0, cx = 0; x0 < width; x0 += cell, ++cx) {
            float r = 0.0f, g = 0.0f, b = 0.0f;
            for (int x = x0, x1 = std::min(width, x0 + cell); x < x1; ++x) {
                r += lin[p[3 * x]];
                g += lin[p[3 * x + 1]];
                b += lin[p[3 * x + 2]];
            }
            sum_r_[cx] += r;
            sum_g_[cx] += g;
            sum_b_[cx] += b;
        }
    });
}

// from planes of 8-bit red, green and blue
void Picture::from_planes(const std::uint8_t *red, const std::uint8_t *green, const std::uint8_t *blue,
                          std::ptrdiff_t stride)
{
    const auto &lin = linear_table();
    const int width = geometry_.width, cell = geometry_.cell;
    reduce([&](int y) {
        const std::uint8_t *pr = red + y * stride, *pg = green + y * stride, *pb = blue + y * stride;
        for (int x0 = 0, cx = 0; x0 < width; x0 += cell, ++cx) {
            float r = 0.0f, g = 0.0f, b = 0.0f;
            for (int x = x0, x1 = std::min(width, x0 + cell); x < x1; ++x) {
                r += lin[pr[x]];
                g += lin[pg[x]];
                b += lin[pb[x]];
            }
            sum_r_[cx] += r;
            sum_g_[cx] += g;
            sum_b_[cx] += b;
        }
    });
}

// from 16-bit 5:6:5 pixels
void Picture::from_rgb565(const std::uint16_t *pixels, std::ptrdiff_t stride)
{
    const auto &lin = table565();
    const int width = geometry_.width, cell = geometry_.cell;
    reduce([&](int y) {
        const std::uint16_t *p = pixels + y * stride;
        for (int x0 = 0, cx = 0; x0 < width; x0 += cell, ++cx) {
            float r = 0.0f, g = 0.0f, b = 0.0f;
            for (int x = x0, x1 = std::min(width, x0 + cell); x < x1; ++x) {
                const unsigned v = p[x];
                r += lin.five[v >> 11];
                g += lin.six[(v >> 5) & 63];
                b += lin.five[v & 31];
            }
            sum_r_[cx] += r;
            sum_g_[cx] += g;
            sum_b_[cx] += b;
        }
    });
}

namespace {

// moves a tracker to value; true when that completes a transition, which
// rise or fall judges from the turning point it leaves
template <typename Tracker, typename Rise, typename Fall>
bool advance(Tracker &t, float value, bool saturated, Rise rise, Fall fall)
{
    const auto sat = static_cast<std::uint8_t>(saturated);
    if (!t.started) {
        t.started = true;
        t.low = t.high = value;
        t.low_saturated = t.high_saturated = sat;
        return false;
    }
    // a new extreme in the direction of travel (or either, before the first transition)
    if (t.direction >= 0 && value > t.high) {
        t.high = value;
        t.high_saturated = sat;
    }
    if (t.direction <= 0 && value < t.low) {
        t.low = value;
        t.low_saturated = sat;
    }
    // a turn far enough from the last extreme
    if (t.direction <= 0 && rise(t.low, t.low_saturated, value, saturated)) {
        t.direction = 1;
        t.high = value;
        t.high_saturated = sat;
        return true;
    }
    if (t.direction >= 0 && fall(t.high, t.high_saturated, value, saturated)) {
        t.direction = -1;
        t.low = value;
        t.low_saturated = sat;
        return true;
    }
    return false;
}

// slides a window by one refresh with this refresh's transition in it, keeping its count
void slide(std::uint64_t &window, std::uint8_t &count, bool transition)
{
    count = static_cast<std::uint8_t>(count + transition - ((window >> (WINDOW_FRAMES - 1)) & 1));
    window = ((window << 1) | static_cast<std::uint64_t>(transition)) & WINDOW_MASK;
}

}  // namespace

Meter::Meter(const Geometry &geometry)
    : geometry_(geometry), cells_(geometry.cells()),
      general_flashing_(geometry.cells()), red_flashing_(geometry.cells()),
      table_((geometry.cols + 1) * (geometry.rows + 1))
{
}

// takes the next refresh's picture
Share Meter::push(const Picture &next)
{
    const Share share = step<true>(next, &cells_);
    last_serial_ = next.serial();
    ++frames_;
    return share;
}

// what push(next) would return
Share Meter::peek(const Picture &next) const
{
    return step<false>(next, nullptr);
}

// every cell moved on by one refresh (kept only when COMMIT), then each rule's worst field
template <bool COMMIT> Share Meter::step(const Picture &next, std::vector<Cell> *cells) const
{
    // cells: each tracker moved to the next picture (a held one moves none),
    // each window slid by one
    const bool held = frames_ > 0 && next.serial() == last_serial_;
    const int n = geometry_.cells();
    int general_cells = 0, red_cells = 0;
    for (int i = 0; i < n; ++i) {
        Cell c = cells_[i];
        if (held && (c.general_window | c.red_window) == 0) {
            general_flashing_[i] = red_flashing_[i] = 0;
            continue;
        }
        const bool general = !held && advance(c.general, next.luminance(i), false, general_rise, general_fall);
        const bool red = !held && advance(c.red, next.red(i), next.saturated(i), red_change, red_change);
        slide(c.general_window, c.general_count, general);
        slide(c.red_window, c.red_count, red);
        general_flashing_[i] = c.general_count > MAX_TRANSITIONS;
        red_flashing_[i] = c.red_count > MAX_TRANSITIONS;
        general_cells += general_flashing_[i];
        red_cells += red_flashing_[i];
        if constexpr (COMMIT)
            (*cells)[i] = c;
    }

    // fields: the largest share of flashing cells under any field
    return Share{general_cells ? worst_field(general_flashing_) : 0.0, red_cells ? worst_field(red_flashing_) : 0.0};
}

// the largest share of flagged cells in any field, by a summed-area table
double Meter::worst_field(const std::vector<std::uint8_t> &flashing) const
{
    const Geometry &g = geometry_;
    const int stride = g.cols + 1;

    // table: flagged cells above and left of each corner
    for (int y = 0; y < g.rows; ++y) {
        std::int32_t row = 0;
        for (int x = 0; x < g.cols; ++x) {
            row += flashing[y * g.cols + x];
            table_[(y + 1) * stride + x + 1] = table_[y * stride + x + 1] + row;
        }
    }

    // fields: every placement, one cell apart
    std::int32_t most = 0;
    for (int y = 0; y + g.field_rows <= g.rows; ++y) {
        const std::int32_t *top = &table_[y * stride];
        const std::int32_t *bottom = &table_[(y + g.field_rows) * stride];
        for (int x = 0; x + g.field_cols <= g.cols; ++x) {
            const std::int32_t count = bottom[x + g.field_cols] - bottom[x] - top[x + g.field_cols] + top[x];
            most = std::max(most, count);
        }
    }
    return static_cast<double>(most) / (g.field_cols * g.field_rows);
}

// transitions in the window of cell i
int Meter::general_transitions(int i) const
{
    return cells_[i].general_count;
}

int Meter::red_transitions(int i) const
{
    return cells_[i].red_count;
}

}  // namespace flash
