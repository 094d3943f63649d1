// Fixture pictures, the fake datafile and the image helpers.
#include "fixture.h"

#include "data.h"

#include <array>
#include <cerrno>
#include <cstdlib>

namespace {

// Entries has OBJECTS + 1 slots: every index from data.h must be below OBJECTS, and the extra last
// slot holds the DAT_END marker.
constexpr int OBJECTS = 18;

// a fixture picture: size, tag and where it has mask-coloured holes
struct FixturePicture {
    int index;
    const char *name;
    int w, h;
    int tag;
    // True where the pixel is MAGENTA (a hole) and not the pattern, so masked drawing skips it.
    bool (*hole)(int x, int y);
};

bool no_holes(int, int) { return false; }
// Diagonal bands of 5 x 5 cells, one in three a hole: (0,0) and (10,5) are holes, (5,0) is not.
bool walk_holes(int x, int y) { return (x / 5 + y / 5) % 3 == 0; }
bool prop_holes(int x, int) { return x % 9 == 4; }
bool mover_holes(int x, int y) { return (x + y) % 17 == 0; }
bool corner_holes(int x, int y) { return (x * y) % 13 == 5; }
bool riser_holes(int x, int) { return x % 23 == 11; }

// Every tag is nonzero, distinct and fits the top 5 bits of a pixel, so tag_of tells which picture
// a drawn pixel came from.
const FixturePicture PICTURES[] = {
    // index           name          w    h    tag  holes
    {BACKGROUND_BMP, "BACKGROUND",  640, 480,  1, no_holes},
    {WALK1_BMP,      "WALK1",        75, 127,  2, walk_holes},
    {WALK2_BMP,      "WALK2",        75, 127,  3, walk_holes},
    {WALK3_BMP,      "WALK3",        75, 127,  4, walk_holes},
    {WALK4_BMP,      "WALK4",        75, 127,  5, walk_holes},
    {WALK5_BMP,      "WALK5",        75, 127,  6, walk_holes},
    {PROP_BMP,       "PROP",         70,  79,  7, prop_holes},
    {MOVER_BMP,      "MOVER",       164, 182,  8, mover_holes},
    {CORNER_BMP,     "CORNER",      254, 224,  9, corner_holes},
    {RISER_BMP,      "RISER",       187,  78, 10, riser_holes},
    {PAN_BMP,        "PAN",         640, 480, 11, no_holes},
    {ZOOM_BMP,       "ZOOM",        640, 480, 12, no_holes},
    {TITLE_BMP,      "TITLE",       640, 480, 13, no_holes},
    {END_BMP,        "END",         640, 480, 14, no_holes},
};

struct FixtureSample {
    int index;
    const char *name;
};

const FixtureSample SAMPLES[] = {
    {GAAR_SAMPLE, "GAAR"},
    {TITLE_SAMPLE, "TITLE_SAMPLE"},
    {TERROR_SAMPLE, "TERROR"},
};

// Indexed by the data.h constants; slots no table fills stay zeroed.
std::array<DATAFILE, OBJECTS + 1> entries{};
std::array<int, OBJECTS> tags{};

// Holes first, else tag << 11 | g << 5 | b: WALK1 (tag 2) at (70, 40) gives g 6, b 8, so 0x1000 |
// 0x00C0 | 0x0008 = 0x10C8.
std::uint16_t pattern(const FixturePicture &pic, int x, int y)
{
    if (pic.hole(x, y))
        return MAGENTA;
    // the pan picture repeats with periods that no window offset of the path divides
    const int g = pic.index == PAN_BMP ? x % 61 : x % 64;
    const int b = pic.index == PAN_BMP ? y % 29 : y % 32;
    return static_cast<std::uint16_t>(pic.tag << 11 | g << 5 | b);
}

// Starts Allegro without a display and builds the fixture datafile, once.
void start_once()
{
    // Every SceneTest shares the one datafile, screen and buffer built here.
    static bool started = false;
    if (started)
        return;
    started = true;
    // the offline back end's system and virtual clock: every wait and screen
    // update moves that clock, which drives timer through inc_timer as live
    if (install_allegro(SYSTEM_AUTODETECT, &errno, atexit) != 0 || install_timer() != 0 ||
        install_int(inc_timer, 1) != 0)
        std::abort();
    // Set before any create_bitmap below, so all fixture bitmaps take this depth.
    set_color_depth(SHOW_DEPTH);

    for (const FixturePicture &pic : PICTURES) {
        BITMAP *bmp = create_bitmap(pic.w, pic.h);
        for (int y = 0; y < pic.h; ++y)
            for (int x = 0; x < pic.w; ++x)
                set_px(bmp, x, y, pattern(pic, x, y));
        // The size field counts 2 bytes per pixel.
        entries[pic.index] = {bmp, DAT_BITMAP, pic.w * pic.h * 2, nullptr};
        tags[pic.index] = pic.tag;
    }
    // a white pixel for the raw 16-bit wrap of the noise
    set_px(static_cast<BITMAP *>(entries[CORNER_BMP].dat), 0, 0, 0xFFFF);

    for (const FixtureSample &snd : SAMPLES) {
        // Sample lengths 16 + index tell the three samples apart.
        SAMPLE *spl = create_sample(8, 0, 8000, 16 + snd.index);
        entries[snd.index] = {spl, DAT_SAMPLE, 16 + snd.index, nullptr};
    }
    entries[MUSIC_MIDI] = {nullptr, DAT_MIDI, 0, nullptr};
    // The end marker that closes the datafile array.
    entries[OBJECTS] = {nullptr, DAT_END, 0, nullptr};
    data = entries.data();

    // Both are plain memory bitmaps; only the buffer is hooked, so line and rectfill are recorded
    // on the buffer alone.
    screen = create_bitmap(SCREEN_W_PX, SCREEN_H_PX);
    buffer = create_bitmap(SCREEN_W_PX, SCREEN_H_PX);
    hook_drawing(buffer);
}

void fill(BITMAP *bmp, std::uint16_t value)
{
    for (int y = 0; y < bmp->h; ++y)
        for (int x = 0; x < bmp->w; ++x)
            set_px(bmp, x, y, value);
}

} // namespace

int tag_of(std::uint16_t pixel)
{
    return pixel >> 11;
}

// 0 for sample and MIDI slots, and for any index before start_once runs.
int tag_of_object(int index)
{
    return tags[index];
}

// No bounds check: x and y must lie inside the bitmap.
std::uint16_t px(BITMAP *bmp, int x, int y)
{
    return reinterpret_cast<std::uint16_t *>(bmp->line[y])[x];
}

void set_px(BITMAP *bmp, int x, int y, std::uint16_t value)
{
    reinterpret_cast<std::uint16_t *>(bmp->line[y])[x] = value;
}

// Matches by pointer; buffer and screen first, then the fixture pictures, "?" for anything else.
std::string name_of(const BITMAP *bmp)
{
    if (bmp == buffer)
        return "buffer";
    if (bmp == screen)
        return "screen";
    for (const FixturePicture &pic : PICTURES)
        if (entries[pic.index].dat == bmp)
            return pic.name;
    return "?";
}

std::string name_of(const SAMPLE *spl)
{
    for (const FixtureSample &snd : SAMPLES)
        if (entries[snd.index].dat == spl)
            return snd.name;
    return "?";
}

// Copied pixel by pixel, so no blit event is recorded.
BITMAP *copy_bitmap(BITMAP *bmp)
{
    BITMAP *copy = create_bitmap(bmp->w, bmp->h);
    for (int y = 0; y < bmp->h; ++y)
        for (int x = 0; x < bmp->w; ++x)
            set_px(copy, x, y, px(bmp, x, y));
    return copy;
}

// A plain reference blit: clips only against dst and reads src from (0, 0), so w and h must fit
// inside src; masked skips MAGENTA pixels.
void paint(BITMAP *dst, BITMAP *src, int dx, int dy, int w, int h, bool masked)
{
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int tx = dx + x;
            const int ty = dy + y;
            if (tx < 0 || ty < 0 || tx >= dst->w || ty >= dst->h)
                continue;
            const std::uint16_t value = px(src, x, y);
            if (!(masked && value == MAGENTA))
                set_px(dst, tx, ty, value);
        }
    }
}

// Counts every differing pixel and keeps the first one in row order for the message.
testing::AssertionResult same_image(BITMAP *actual, BITMAP *expected, const std::string &name)
{
    if (actual->w != expected->w || actual->h != expected->h)
        return testing::AssertionFailure() << name << ": sizes differ";
    long wrong = 0;
    int first_x = -1;
    int first_y = -1;
    for (int y = 0; y < actual->h; ++y) {
        for (int x = 0; x < actual->w; ++x) {
            if (px(actual, x, y) != px(expected, x, y)) {
                // Only the first mismatch gets here with wrong still 0.
                if (wrong++ == 0) {
                    first_x = x;
                    first_y = y;
                }
            }
        }
    }
    if (wrong == 0)
        return testing::AssertionSuccess();
    // On failure both images go to files named after name, in the working directory.
    save_bitmap((name + ".actual.bmp").c_str(), actual, nullptr);
    save_bitmap((name + ".expected.bmp").c_str(), expected, nullptr);
    char at[160];
    std::snprintf(at, sizeof at, "first at (%d, %d): 0x%04X, expected 0x%04X", first_x, first_y,
                  px(actual, first_x, first_y), px(expected, first_x, first_y));
    return testing::AssertionFailure() << name << ": " << wrong << " pixels differ, " << at
                                       << "; saved " << name << ".actual.bmp and .expected.bmp";
}

void SceneTest::SetUp()
{
    // Must come before the fills, since it creates screen and buffer.
    start_once();
    fill(screen, SCREEN_FILL);
    fill(buffer, BUFFER_FILL);
    rec().reset();
    // Timer at 0 and srand(1), so the real rand repeats the same draws in every test.
    timer.store(0, std::memory_order_relaxed);
    srand(1);
}

void SceneTest::TearDown()
{
    // Frees the screens kept by this test.
    rec().reset();
}
