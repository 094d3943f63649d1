// Reads decoded 640x480 RGB24 frames from standard input and prints, for each,
// the line strikk-render --hashes writes for its 16-bit screen, so a video can
// be checked frame by frame against the render that made it. A channel that is
// not an exact expansion of a 5- or 6-bit value ends the run with status 1.
#include "hashes.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int WIDTH = 640, HEIGHT = 480, RGB_BYTES = 3;

// the 5- or 6-bit value whose expansion `v` is, or -1
int reduce(unsigned v, int bits)
{
    const unsigned top = v >> (8 - bits);
    const unsigned back = top << (8 - bits) | top >> (2 * bits - 8);
    return back == v ? static_cast<int>(top) : -1;
}

} // namespace

int main(int argc, char **argv)
{
    const int fps = argc > 1 ? std::atoi(argv[1]) : 60;
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0)
        return 2;
    BITMAP *frame = create_bitmap_ex(16, WIDTH, HEIGHT);
    if (!frame)
        return 2;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(WIDTH * HEIGHT * RGB_BYTES));
    for (long k = 0; std::fread(rgb.data(), 1, rgb.size(), stdin) == rgb.size(); ++k) {
        const unsigned char *in = rgb.data();
        for (int y = 0; y < HEIGHT; ++y) {
            auto *row = reinterpret_cast<std::uint16_t *>(frame->line[y]);
            for (int x = 0; x < WIDTH; ++x, in += RGB_BYTES) {
                const int r = reduce(in[0], 5), g = reduce(in[1], 6), b = reduce(in[2], 5);
                if (r < 0 || g < 0 || b < 0) {
                    std::fprintf(stderr, "frame %ld: pixel %d,%d (%u %u %u) is no exact 16-bit colour\n", k, x, y,
                                 in[0], in[1], in[2]);
                    return 1;
                }
                row[x] = static_cast<std::uint16_t>(r << 11 | g << 5 | b);
            }
        }
        std::fputs(offline::frame_line(k, fps, offline::hash_screen(frame)).c_str(), stdout);
    }
    return 0;
}
