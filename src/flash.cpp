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
// sRGB's linear segment and curve
constexpr double SRGB_KNEE   = 0.04045;
constexpr double SRGB_SLOPE  = 12.92;
constexpr double SRGB_OFFSET = 0.055;
constexpr double SRGB_GAMMA  = 2.4;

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
    const double c = channel / 255.0;
    return c <= SRGB_KNEE ? c / SRGB_SLOPE : std::pow((c + SRGB_OFFSET) / (1.0 + SRGB_OFFSET), SRGB_GAMMA);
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
