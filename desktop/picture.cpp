// The picture's fit and its scaling on the CPU.
#include "picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace picture {
namespace {

// Weights are fixed point out of 256: blend shifts its sums right by 8, so weight 0 keeps a and
// 256 gives b.
constexpr int WEIGHT_ONE = 256;

// Every 16-bit pixel widened, made once.
const std::array<std::uint32_t, 65536> &widened()
{
    // Built on the first call only; a function-local static is initialised once even when threads
    // race to it.
    static const auto table = [] {
        std::array<std::uint32_t, 65536> t{};
        for (std::uint32_t c = 0; c < t.size(); ++c) {
            const std::uint32_t r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
            // Each channel fills 8 bits with its top bits repeated below, so full and zero stay
            // exact: red 31 gives 248|7 = 255, green 63 gives 252|3 = 255, 0 gives 0.
            t[c] = ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
        }
        return t;
    }();
    return table;
}

// a blended with b by weight/256 of b, per channel.
std::uint32_t blend(std::uint32_t a, std::uint32_t b, int weight)
{
    const std::uint32_t w = static_cast<std::uint32_t>(weight), v = WEIGHT_ONE - w;
    // Red and blue are weighted in one multiply: each channel's sum is at most 255*256 = 65280,
    // under 16 bits, so blue never carries into red, and the mask drops the fraction bits left
    // below each channel.
    const std::uint32_t rb = (((a & 0xFF00FF) * v + (b & 0xFF00FF) * w) >> 8) & 0xFF00FF;
    const std::uint32_t g = (((a & 0x00FF00) * v + (b & 0x00FF00) * w) >> 8) & 0x00FF00;
    return rb | g;
}

} // namespace

Fit fit_picture(int out_w, int out_h)
{
    // The largest scale that fits both ways. For 1920x1080 it is min(3.0, 2.25) = 2.25 and whole
    // is 2; 2 < 0.9*2.25, so it goes smooth: 1440x1080 with up = 3. For 1280x1024 it is 2, kept
    // sharp at 1280x960 with y = 32.
    const double largest = std::min(static_cast<double>(out_w) / PICTURE_W, static_cast<double>(out_h) / PICTURE_H);
    const int whole = static_cast<int>(std::floor(largest));
    Fit f;
    if (whole >= 1 && whole >= FILLS_WELL * largest) {
        f.w = PICTURE_W * whole;
        f.h = PICTURE_H * whole;
        f.up = whole;
    } else {
        // the largest 4:3 rectangle, its pixels made sharp at the next whole scale first
        f.w = std::clamp(static_cast<int>(std::lround(PICTURE_W * largest)), 1, std::max(1, out_w));
        f.h = std::clamp(static_cast<int>(std::lround(PICTURE_H * largest)), 1, std::max(1, out_h));
        // An output smaller than the picture gives whole 0, so up is 1 and the smooth stage only
        // scales down.
        f.up = whole + 1;
        f.smooth = true;
    }
    f.x = (out_w - f.w) / 2;
    f.y = (out_h - f.h) / 2;
    return f;
}

int window_multiple(int room_w, int room_h)
{
    // A room of 1920x1040 gives min(2.7, 1.95), so the multiple is 1.
    const double fits = std::min(COMFORTABLE * room_w / PICTURE_W, COMFORTABLE * room_h / PICTURE_H);
    return std::max(1, static_cast<int>(std::floor(fits)));
}

std::uint32_t widen(std::uint16_t pixel)
{
    return widened()[pixel];
}

// Output i samples the picture scaled up `up` times (nearest) at its own
// centre mapped back, blending the two sharp pixels it falls between: only
// where they come from two picture pixels does the weight matter.
std::vector<Scaler::Tap> Scaler::taps(int out_len, int picture_len, int up, bool smooth)
{
    std::vector<Tap> t(static_cast<std::size_t>(out_len));
    const int sharp_len = picture_len * up;
    for (int i = 0; i < out_len; ++i) {
        if (!smooth) {
            t[i] = {i / up, 0};
            continue;
        }
        // u is the output pixel's centre on the sharp grid. For 1440 columns from 1920 sharp ones,
        // i = 2 gives u = 2.83: k = 2 is in picture pixel 0 and k+1 = 3 in pixel 1, so the weight
        // is lround(0.83*256) = 213; i = 0 gives u = 0.17, both in pixel 0, weight 0.
        const double u = std::clamp((i + 0.5) * sharp_len / out_len - 0.5, 0.0, sharp_len - 1.0);
        const int k = static_cast<int>(std::floor(u));
        // Clamping next to sharp_len-1 gives the last column weight 0, so from+1 is read only when
        // it is a real picture pixel, which scale_row and draw_into rely on.
        const int from = k / up, next = std::min(k + 1, sharp_len - 1) / up;
        const int weight = next == from ? 0 : static_cast<int>(std::lround((u - k) * WEIGHT_ONE));
        // u-k is below 1, yet lround can still reach 256, hence the cap.
        t[i] = {from, std::min(weight, WEIGHT_ONE)};
    }
    return t;
}

void Scaler::prepare(int out_w, int out_h)
{
    // The -1 start values make the first call always compute.
    if (out_w == prepared_w_ && out_h == prepared_h_)
        return;
    prepared_w_ = out_w;
    prepared_h_ = out_h;
    fit_ = fit_picture(out_w, out_h);
    columns_ = taps(fit_.w, PICTURE_W, fit_.up, fit_.smooth);
    rows_ = taps(fit_.h, PICTURE_H, fit_.up, fit_.smooth);
    row_a_.assign(static_cast<std::size_t>(fit_.w), 0);
    row_b_.assign(static_cast<std::size_t>(fit_.w), 0);
}

void Scaler::scale_row(const std::uint16_t *row, std::uint32_t *out) const
{
    const auto &wide = widened();
    for (std::size_t j = 0; j < columns_.size(); ++j) {
        const Tap t = columns_[j];
        out[j] = t.weight == 0 ? wide[row[t.from]] : blend(wide[row[t.from]], wide[row[t.from + 1]], t.weight);
    }
}

namespace {

// An output pixel from a widened one.
template <typename Pixel>
Pixel pack(std::uint32_t rgb);

template <>
std::uint32_t pack<std::uint32_t>(std::uint32_t rgb)
{
    return rgb;
}

template <>
std::uint16_t pack<std::uint16_t>(std::uint32_t rgb)
{
    return static_cast<std::uint16_t>(((rgb >> 8) & 0xF800) | ((rgb >> 5) & 0x07E0) | ((rgb >> 3) & 0x001F));
}

} // namespace

template <typename Pixel>
Rows Scaler::draw_into(const std::uint16_t *screen, Pixel *out, int out_w, int out_h, int out_pitch, bool intact)
{
    // Read before prepare, which overwrites the prepared size.
    const bool same_size = out_w == prepared_w_ && out_h == prepared_h_;
    prepare(out_w, out_h);
    // An empty last_ means no earlier draw to compare against.
    intact = intact && same_size && !last_.empty();
    const auto line = [out, out_pitch](int y) {
        return reinterpret_cast<Pixel *>(reinterpret_cast<unsigned char *>(out) + static_cast<std::ptrdiff_t>(y) * out_pitch);
    };

    // the picture rows that changed since the last draw
    const std::size_t picture_row = PICTURE_W * sizeof(std::uint16_t);
    changed_.assign(PICTURE_H, true);
    if (intact)
        for (int y = 0; y < PICTURE_H; ++y)
            changed_[y] = std::memcmp(&last_[static_cast<std::size_t>(y) * PICTURE_W], screen + y * PICTURE_W,
                                      picture_row) != 0;
    // Saved only after the comparison above, which needs the previous screen.
    last_.assign(screen, screen + PICTURE_W * PICTURE_H);

    // the bars above and below, and left and right of the picture
    if (!intact)
        for (int y = 0; y < out_h; ++y) {
            Pixel *o = line(y);
            if (y < fit_.y || y >= fit_.y + fit_.h) {
                std::fill(o, o + out_w, Pixel{0});
                continue;
            }
            std::fill(o, o + fit_.x, Pixel{0});
            std::fill(o + fit_.x + fit_.w, o + out_w, Pixel{0});
        }

    // the picture: each picture row scaled once, blended only where two rows meet
    Rows drawn{out_h, 0};
    // Which picture row row_a_ and row_b_ hold, -1 for none. Output rows go down in order, so the
    // row scaled as b for a blend becomes the next a by a swap, not a second scale.
    int have_a = -1, have_b = -1;
    for (int y = 0; y < fit_.h; ++y) {
        const Tap t = rows_[y];
        // Nothing to draw when neither picture row this output row uses has changed.
        if (!changed_[t.from] && !(t.weight != 0 && changed_[t.from + 1]))
            continue;
        // drawn.first starts at out_h, so the min keeps the first row drawn.
        drawn.first = std::min(drawn.first, fit_.y + y);
        drawn.end = fit_.y + y + 1;
        if (have_a != t.from) {
            if (have_b == t.from) {
                std::swap(row_a_, row_b_);
                have_b = -1;
            } else {
                scale_row(screen + static_cast<std::ptrdiff_t>(t.from) * PICTURE_W, row_a_.data());
            }
            have_a = t.from;
        }
        Pixel *o = line(fit_.y + y) + fit_.x;
        if (t.weight == 0) {
            for (std::size_t j = 0; j < row_a_.size(); ++j)
                o[j] = pack<Pixel>(row_a_[j]);
            continue;
        }
        if (have_b != t.from + 1) {
            scale_row(screen + static_cast<std::ptrdiff_t>(t.from + 1) * PICTURE_W, row_b_.data());
            have_b = t.from + 1;
        }
        for (std::size_t j = 0; j < row_a_.size(); ++j)
            o[j] = pack<Pixel>(blend(row_a_[j], row_b_[j], t.weight));
    }
    // A full draw also wrote the bars, so every row is reported.
    if (!intact)
        drawn = Rows{0, out_h};
    // No changed row leaves first at out_h and end at 0, reported as an empty Rows.
    if (drawn.first >= drawn.end)
        drawn = Rows{};
    return drawn;
}

Rows Scaler::draw(const std::uint16_t *screen, std::uint32_t *out, int out_w, int out_h, int out_pitch, bool intact)
{
    return draw_into(screen, out, out_w, out_h, out_pitch, intact);
}

Rows Scaler::draw(const std::uint16_t *screen, std::uint16_t *out, int out_w, int out_h, int out_pitch, bool intact)
{
    return draw_into(screen, out, out_w, out_h, out_pitch, intact);
}

} // namespace picture
