// The picture on a desktop output: where the 640x480 screen goes in an
// output of any size, and the scaling that puts it there, 4:3 kept, black
// around it, even sharp pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace picture {

inline constexpr int PICTURE_W = 640;
inline constexpr int PICTURE_H = 480;
// a whole-number scale is kept when it fills at least this share of the largest fit
inline constexpr double FILLS_WELL = 0.9;
// the share of the screen's usable room a new window may take
inline constexpr double COMFORTABLE = 0.9;

// Where the picture goes in an output of out_w x out_h device pixels.
struct Fit {
    int x = 0, y = 0, w = 0, h = 0;  // the picture's rectangle
    int up = 1;                      // whole-number scale of the sharp stage
    bool smooth = false;             // whether a smooth scale down follows it
    bool operator==(const Fit &) const = default;
};

// The picture's place in the output: 4:3, centred, a whole-number scale when
// it fills at least FILLS_WELL of the largest fit, else the largest fit made
// by the next whole-number scale up and a smooth one down.
Fit fit_picture(int out_w, int out_h);

// The whole-number multiple of the picture for a new window on a screen whose
// usable room is room_w x room_h device pixels: the largest that takes at
// most COMFORTABLE of it either way, at least 1.
int window_multiple(int room_w, int room_h);

// 0x00RRGGBB from a 16-bit r5g6b5 pixel, each channel widened by repeating
// its top bits, as the render writes its frames.
std::uint32_t widen(std::uint16_t pixel);

// The rows of an output a draw changed: [first, end), empty when first == end.
struct Rows {
    int first = 0, end = 0;
};

// Scales 640x480 16-bit screens into outputs of 32-bit 0x00RRGGBB pixels, or
// of 16-bit r5g6b5 ones for 16-bit displays.
class Scaler {
public:
    // Draws `screen` (rows of PICTURE_W pixels) into `out` (out_h rows of
    // out_pitch bytes), black outside the fit. `intact`: `out` still holds
    // this scaler's last draw, at the same size, so only the rows whose
    // picture rows changed since are drawn again. Returns the rows drawn.
    Rows draw(const std::uint16_t *screen, std::uint32_t *out, int out_w, int out_h, int out_pitch, bool intact = false);
    Rows draw(const std::uint16_t *screen, std::uint16_t *out, int out_w, int out_h, int out_pitch, bool intact = false);

private:
    // One output column or row: the source index it starts from and the
    // weight (0..256) of the next one, non-zero only where the smooth stage
    // meets the edge of a sharp pixel.
    struct Tap {
        int from;
        int weight;
    };
    void prepare(int out_w, int out_h);
    static std::vector<Tap> taps(int out_len, int picture_len, int up, bool smooth);
    void scale_row(const std::uint16_t *row, std::uint32_t *out) const;
    template <typename Pixel>
    Rows draw_into(const std::uint16_t *screen, Pixel *out, int out_w, int out_h, int out_pitch, bool intact);

    int prepared_w_ = -1, prepared_h_ = -1;
    Fit fit_;
    std::vector<Tap> columns_, rows_;
    std::vector<std::uint32_t> row_a_, row_b_;
    std::vector<std::uint16_t> last_;   // the screen of the last draw
    std::vector<bool> changed_;         // picture rows that differ from it
};

} // namespace picture
