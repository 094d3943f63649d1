// Checks a screenshot of the live program against a media picture as the
// render shows it (its 16-bit colours widened to 8 bits per channel).
//
//   desktop_fitted PICTURE.bmp SHOT.ppm ROOM PICTURE_RECT [sharp|smooth]
//       ROOM and PICTURE_RECT are XxY+W+H... written as X,Y,W,H in device
//       pixels: the window (or screen) and where the picture must be in it.
//       Every pixel of ROOM outside the picture must be black; each of the
//       640x480 pixels, sampled at the centre of its scaled rectangle, must
//       show the picture's colour; `sharp` (whole-number scales) checks every
//       device pixel of the picture, not only the centres, `smooth` that along
//       rows at most one device pixel between two picture pixels' centres is a
//       blend of them (scaled in device pixels, not again by a compositor). Prints the first
//       differences; exit 0 when the screenshot fits, 1 when not, 2 on misuse.
#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int W = 640;
constexpr int H = 480;
// per channel: widening 16-bit colours by scaling or by repeating bits
constexpr int TOLERANCE = 2;
constexpr int REPORTED = 5;
// the edges checked: every 8th picture row, between pixels this far apart (sum over channels)
constexpr int EDGE_ROW_STEP = 8;
constexpr int EDGE_CONTRAST = 48;

struct Rgb {
    int r, g, b;
};

struct Rect {
    int x, y, w, h;
};

// The picture as the render shows it: 16-bit r5g6b5, each channel widened.
std::vector<Rgb> load_picture(const char *path)
{
    set_color_conversion(COLORCONV_NONE);
    BITMAP *bmp = load_bitmap(path, nullptr);
    if (!bmp || bmp->w < W || bmp->h < H) {
        std::fprintf(stderr, "desktop_fitted: cannot load a 640x480 picture from %s\n", path);
        std::exit(2);
    }
    std::vector<Rgb> px(W * H);
    const int depth = bitmap_color_depth(bmp);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int c = getpixel(bmp, x, y);
            const int r = getr_depth(depth, c) >> 3, g = getg_depth(depth, c) >> 2, b = getb_depth(depth, c) >> 3;
            px[y * W + x] = {(r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2)};
        }
    destroy_bitmap(bmp);
    return px;
}

// A binary PPM (P6, 8 bits per channel).
struct Shot {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    Rgb at(int x, int y) const
    {
        const unsigned char *p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Shot load_shot(const char *path)
{
    Shot s;
    std::FILE *f = std::fopen(path, "rb");
    int max = 0;
    if (!f || std::fscanf(f, "P6 %d %d %d", &s.w, &s.h, &max) != 3 || max != 255 || std::fgetc(f) == EOF) {
        std::fprintf(stderr, "desktop_fitted: %s is not a binary PPM\n", path);
        std::exit(2);
    }
    s.rgb.resize(static_cast<std::size_t>(s.w) * s.h * 3);
    if (std::fread(s.rgb.data(), 1, s.rgb.size(), f) != s.rgb.size()) {
        std::fprintf(stderr, "desktop_fitted: %s is short\n", path);
        std::exit(2);
    }
    std::fclose(f);
    return s;
}

Rect parse_rect(const char *text)
{
    Rect r{};
    if (std::sscanf(text, "%d,%d,%d,%d", &r.x, &r.y, &r.w, &r.h) != 4) {
        std::fprintf(stderr, "desktop_fitted: '%s' is not X,Y,W,H\n", text);
        std::exit(2);
    }
    return r;
}

bool close(Rgb a, Rgb b)
{
    return std::abs(a.r - b.r) <= TOLERANCE && std::abs(a.g - b.g) <= TOLERANCE && std::abs(a.b - b.b) <= TOLERANCE;
}

bool inside(const Rect &r, int x, int y)
{
    return x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h;
}

// Counts a difference and reports the first few.
struct Differences {
    long count = 0;
    void add(const char *what, int x, int y, Rgb got, Rgb want)
    {
        if (++count <= REPORTED)
            std::printf("%s at %d,%d: %d,%d,%d, want %d,%d,%d\n", what, x, y, got.r, got.g, got.b, want.r, want.g,
                        want.b);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 || (std::strcmp(argv[5], "sharp") != 0 && std::strcmp(argv[5], "smooth") != 0)) {
        std::fprintf(stderr, "usage: desktop_fitted PICTURE.bmp SHOT.ppm ROOM PICTURE_RECT sharp|smooth\n");
        return 2;
    }
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        return 2;
    const std::vector<Rgb> picture = load_picture(argv[1]);
    const Shot shot = load_shot(argv[2]);
    const Rect room = parse_rect(argv[3]);
    const Rect rect = parse_rect(argv[4]);
    const bool sharp = std::strcmp(argv[5], "sharp") == 0;
    if (room.x < 0 || room.y < 0 || room.x + room.w > shot.w || room.y + room.h > shot.h || !inside(room, rect.x, rect.y) ||
        !inside(room, rect.x + rect.w - 1, rect.y + rect.h - 1)) {
        std::fprintf(stderr, "desktop_fitted: the rectangles do not lie in the %dx%d screenshot\n", shot.w, shot.h);
        return 2;
    }

    // black around the picture
    Differences bars;
    constexpr Rgb black{0, 0, 0};
    for (int y = room.y; y < room.y + room.h; ++y)
        for (int x = room.x; x < room.x + room.w; ++x)
            if (!inside(rect, x, y) && !close(shot.at(x, y), black))
                bars.add("bar", x, y, shot.at(x, y), black);

    // the picture: its pixels' centres, or every device pixel at a whole-number scale
    Differences pixels;
    if (sharp) {
        for (int y = 0; y < rect.h; ++y)
            for (int x = 0; x < rect.w; ++x) {
                const Rgb want = picture[(y * H / rect.h) * W + x * W / rect.w];
                if (!close(shot.at(rect.x + x, rect.y + y), want))
                    pixels.add("pixel", rect.x + x, rect.y + y, shot.at(rect.x + x, rect.y + y), want);
            }
    } else {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int dx = rect.x + static_cast<int>((x + 0.5) * rect.w / W);
                const int dy = rect.y + static_cast<int>((y + 0.5) * rect.h / H);
                if (!close(shot.at(dx, dy), picture[y * W + x]))
                    pixels.add("centre", dx, dy, shot.at(dx, dy), picture[y * W + x]);
            }
    }
    // smooth: sharp edges in device pixels, at most one blended pixel between two picture pixels'
    // centres along a row (a picture scaled in the compositor's units and then by the
    // compositor has two or more)
    long edges = 0, soft = 0;
    if (!sharp) {
        for (int y = 0; y < H; y += EDGE_ROW_STEP) {
            const int dy = rect.y + static_cast<int>((y + 0.5) * rect.h / H);
            for (int x = 0; x + 1 < W; ++x) {
                const Rgb a = picture[y * W + x], b = picture[y * W + x + 1];
                if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) < EDGE_CONTRAST)
                    continue;
                const int from = rect.x + static_cast<int>((x + 0.5) * rect.w / W);
                const int to = rect.x + static_cast<int>((x + 1.5) * rect.w / W);
                int blended = 0;
                for (int dx = from + 1; dx < to; ++dx)
                    blended += !close(shot.at(dx, dy), a) && !close(shot.at(dx, dy), b);
                ++edges;
                if (blended > 1 && ++soft <= REPORTED)
                    std::printf("soft edge at %d,%d: %d blended pixels\n", from, dy, blended);
            }
        }
    }
    std::printf("%ld of the bars' pixels not black, %ld of the picture's %s differ", bars.count, pixels.count,
                sharp ? "device pixels" : "pixel centres");
    if (!sharp)
        std::printf(", %ld of %ld edges soft", soft, edges);
    std::printf("\n");
    return bars.count == 0 && pixels.count == 0 && soft == 0 ? 0 : 1;
}
