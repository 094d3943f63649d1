// Photosensitive flash measurement of a picture sequence as a 60 Hz display
// shows it: each picture reduced to small cells of mean relative luminance
// and redness, flashes counted per cell over a sliding second, and the share
// of the worst 10-degree field of view whose cells flash too often.
//
// Usage: one Meter per sequence; for each refresh, reduce the picture on the
// screen into a Picture (from_rgb24 or from_rgb565) and push it. peek asks
// what pushing a candidate would give without changing the meter, and a Meter
// may be copied to try longer futures. Not for use from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flash {

// pictures a second the meter is fed: one per refresh of a 60 Hz display
inline constexpr int REFRESH_HZ = 60;
// the sliding window the flashes are counted in, in refreshes (one second)
inline constexpr int WINDOW_FRAMES = REFRESH_HZ;
// transitions a cell may make in one window: three flashes, each a pair
inline constexpr int MAX_TRANSITIONS = 6;
// a general transition: relative luminance changes by at least this much...
inline constexpr double LUMINANCE_STEP = 0.1;
// ...and its darker side is below this
inline constexpr double DARKER_BELOW = 0.8;
// a saturated red: R / (R + G + B) at least this, on linear components
inline constexpr double RED_RATIO = 0.8;
// a red transition: (R - G - B) * 320, negatives as zero, changes by more than this
inline constexpr double RED_SCALE = 320.0;
inline constexpr double RED_STEP = 20.0;
// the share of a field whose flashing fails the sequence
inline constexpr double FIELD_SHARE_LIMIT = 0.25;
// the picture is seen as a 1024x768 screen at the usual distance: 30 degrees
// wide, so a 10-degree field is a third of it each way
inline constexpr double PICTURE_DEGREES = 30.0;
inline constexpr double FIELD_DEGREES = 10.0;
// a cell's side: 0.2 degree, twice the tenth of a degree below which patterns
// do not flash, so that such a pattern (squares of up to 0.1 degree, a period
// of up to 0.2) has a whole period in each cell and averages out, while cells
// stay small beside the field (53 x 40 of them in one at 640 x 480)
inline constexpr double CELL_DEGREES = 0.2;

// sRGB channel value (0-255) to linear light (0-1)
double linear(std::uint8_t channel);
// relative luminance (0-1) of an sRGB colour
double relative_luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// How a picture of width x height pixels is cut into cells and fields.
struct Geometry {
    int width = 0, height = 0;
    int cell = 1;                   // a cell's side in pixels
    int cols = 0, rows = 0;         // cells across and down; the last ones may be cut short
    int field_cols = 0, field_rows = 0;  // a 10-degree field's size in cells

    // the geometry for a picture that fills the 30-degree screen; cell 0 picks
    // CELL_DEGREES, anything else forces that many pixels
    static Geometry of(int width, int height, int cell = 0);
    int cells() const { return cols * rows; }
};

// The share of the worst field that flashes, by each rule (0-1).
struct Share {
    double general = 0.0;
    double red = 0.0;

    double worst() const { return general > red ? general : red; }
    // fails when either rule's share reaches the limit
    bool fails(double limit = FIELD_SHARE_LIMIT) const { return worst() >= limit; }
};

// One picture reduced to cells: the mean linear red, green and blue of each.
class Picture {
public:
    explicit Picture(const Geometry &geometry);

    // from packed 8-bit R, G, B pixels; stride in bytes between rows
    void from_rgb24(const std::uint8_t *pixels, std::ptrdiff_t stride);
    // from three planes of 8-bit red, green and blue (ffmpeg's gbrp);
    // stride in bytes between rows of each
    void from_planes(const std::uint8_t *red, const std::uint8_t *green, const std::uint8_t *blue,
                     std::ptrdiff_t stride);
    // from 16-bit 5:6:5 pixels, each channel widened with its top bits
    // repeated (as the renderer does); stride in pixels between rows
    void from_rgb565(const std::uint16_t *pixels, std::ptrdiff_t stride);

    const Geometry &geometry() const { return geometry_; }
    // the mean relative luminance of cell i (row-major)
    float luminance(int i) const { return luminance_[i]; }
    // (R - G - B) * 320 of cell i, negatives as zero
    float red(int i) const { return red_[i]; }
    // whether cell i is a saturated red
    bool saturated(int i) const { return saturated_[i] != 0; }
    // the same number for the same contents: a new one each time the picture is filled
    std::uint64_t serial() const { return serial_; }

private:
    template <typename AddRow> void reduce(AddRow add_row);

    Geometry geometry_;
    std::vector<float> luminance_, red_;
    std::vector<std::uint8_t> saturated_;
    std::vector<float> sum_r_, sum_g_, sum_b_;
    std::uint64_t serial_ = 0;
};

// Flashes counted over the last second of pictures, per cell and rule.
class Meter {
public:
    explicit Meter(const Geometry &geometry);

    const Geometry &geometry() const { return geometry_; }
    // pictures pushed so far
    long frames() const { return frames_; }

    // takes the next refresh's picture; the worst field's share over the
    // second that ends with it. The same picture again (same serial) is
    // cheap: a held picture makes no transition.
    Share push(const Picture &next);
    // what push(next) would return, leaving the meter as it is
    Share peek(const Picture &next) const;

    // transitions a tracker has seen in the window, for cell i
    int general_transitions(int i) const;
    int red_transitions(int i) const;

private:
    // a cell's turning-point tracker for one rule
    struct Tracker {
        float low = 0.0f, high = 0.0f;
        std::uint8_t low_saturated = 0, high_saturated = 0;
        std::int8_t direction = 0;  // +1 rising, -1 falling, 0 none yet
        bool started = false;
    };
    struct Cell {
        Tracker general, red;
        std::uint64_t general_window = 0, red_window = 0;  // one bit per refresh, newest lowest
        std::uint8_t general_count = 0, red_count = 0;     // the bits set in each
    };

    template <bool COMMIT> Share step(const Picture &next, std::vector<Cell> *cells) const;
    double worst_field(const std::vector<std::uint8_t> &flashing) const;

    Geometry geometry_;
    std::vector<Cell> cells_;
    long frames_ = 0;
    std::uint64_t last_serial_ = 0;
    // scratch for the field search
    mutable std::vector<std::uint8_t> general_flashing_, red_flashing_;
    mutable std::vector<std::int32_t> table_;
};

}  // namespace flash
