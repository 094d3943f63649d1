// The datafile check: what it refuses and why, what it accepts, and that
// what it accepts the program's load path (the bytes read once, loaded from
// memory) then loads in full, object for object as load_datafile does.
#include "dat_writer.h"
#include "datcheck.h"
#include "datimage.h"
#include "midi_cases.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// Allegro's allocator, replaced so that a test can make its Nth call fail
// (the library reaches it through its PLT, the core library directly)
namespace {
long allocation_to_fail = 0;    // 0: none
long allocations_counted = 0;
bool allocation_failed = false;

// True when this allocation is the one to fail; counts it while armed.
bool fail_this_allocation()
{
    if (allocation_to_fail == 0 || ++allocations_counted != allocation_to_fail)
        return false;
    allocation_failed = true;
    return true;
}

// Arms the Nth allocation from now on to fail (0 disarms).
void fail_allocation(long n)
{
    allocation_to_fail = n;
    allocations_counted = 0;
    allocation_failed = false;
}
} // namespace

extern "C" void *_al_malloc(std::size_t size)
{
    return fail_this_allocation() ? nullptr : std::malloc(size);
}

extern "C" void *_al_realloc(void *old, std::size_t size)
{
    return fail_this_allocation() ? nullptr : std::realloc(old, size);
}

namespace {

using datw::Bytes;
using datw::id;
using datw::Object;
using datw::Packing;

// Allegro without drivers, loading pictures at the show's 16 bpp.
class AllegroEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(install_allegro(SYSTEM_NONE, &errno, std::atexit), 0);
        set_color_depth(16);
    }
};
const auto *const allegro_environment = ::testing::AddGlobalTestEnvironment(new AllegroEnvironment);

std::optional<std::string> check(const Bytes &b) { return check_datafile_bytes(b.data(), b.size()); }

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        datw::append(out, p);
    return out;
}

Bytes be32(std::uint32_t v)
{
    Bytes b;
    datw::put32(b, v);
    return b;
}

// A stored object with explicit header fields.
Bytes raw_object(std::uint32_t type, std::uint32_t stored, std::uint32_t unpacked, const Bytes &data)
{
    return cat({be32(type), be32(stored), be32(unpacked), data});
}

// "slh.ALL.", the count, then whatever follows.
Bytes stored_file(std::uint32_t count, const Bytes &rest) { return cat({text("slh.ALL."), be32(count), rest}); }

// A datafile of one stored object of the given type and data.
Bytes one(std::uint32_t type, const Bytes &data) { return datw::datafile({{type, data}}); }

// A MIDI whose only track is `track`.
Bytes midi_with(const Bytes &track) { return one(id("MIDI"), datw::midi(96, {track})); }

// Nested FILE objects `levels` deep around one small bitmap.
Bytes nested(int levels)
{
    Bytes inner = datw::list_bytes({{id("BMP "), datw::bitmap(16, 2, 2)}}, false);
    for (int i = 1; i < levels; ++i)
        inner = datw::list_bytes({{id("FILE"), inner}}, false);
    return one(id("FILE"), inner);
}

// The file with one byte changed.
Bytes poke(Bytes b, std::size_t at, std::uint8_t v)
{
    b.at(at) = v;
    return b;
}

// The file with a big-endian 32-bit field changed.
Bytes poke32(Bytes b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = std::uint8_t(v >> (24 - 8 * i));
    return b;
}

// A font chunk with two ranges of the given depths.
Bytes two_range_font(int depth1, int depth2)
{
    Bytes b;
    datw::put16(b, 0);
    datw::put16(b, 2);
    for (int depth : {depth1, depth2}) {
        b.push_back(std::uint8_t(depth));
        datw::put32(b, 'A');
        datw::put32(b, 'A');
        datw::put16(b, 8);
        datw::put16(b, 1);
        b.push_back(0xFF);
        if (depth != 1)
            for (int i = 1; i < 8; ++i)
                b.push_back(0xFF);
    }
    return b;
}

// A LZSS stream of one match that copies ring bytes never written.
Bytes unset_ring_stream() { return Bytes{0x00, 0xF0, 0xF0}; }

const Bytes TRACK = datw::midi_track();

struct Refusal {
    const char *name;
    std::function<Bytes()> file;
    const char *reason;   // must appear in the message
};

// Each class of damage, with the words of its message.
const Refusal refusals[] = {
    // packfile and list headers
    {"empty file", [] { return Bytes{}; }, "offset 0: too short for a datafile (0 bytes)"},
    {"three bytes", [] { return text("slh"); }, "too short for a datafile (3 bytes)"},
    {"other file type", [] { return text("GIF89a\x01\x00"); }, "offset 0: not an Allegro datafile (magic 'GIF8')"},
    {"list without packfile header", [] { return cat({text("ALL."), be32(0)}); }, "without its packfile header"},
    {"old format", [] { return text("slh.all.\x00\x01"); }, "format of Allegro 2.1"},
    {"damaged or encrypted list", [] { return text("slh.xLL.\x00\x00\x00\x00"); }, "offset 4: no \"ALL.\""},
    {"eight bytes", [] { return text("slh.ALL."); }, "offset 8: object count missing"},
    {"no objects", [] { return stored_file(0, {}); }, "offset 8: datafile holds no objects"},
    {"negative count", [] { return stored_file(0xFFFFFFFF, raw_object(id("DATA"), 1, 1, {7})); },
     "offset 8: object count -1 cannot fit"},
    {"count beyond the file", [] { return stored_file(1000, raw_object(id("DATA"), 1, 1, {7})); },
     "object count 1000 cannot fit in the 13 bytes left"},
    {"count too small", [] { return stored_file(1, cat({raw_object(id("DATA"), 1, 1, {7}), raw_object(id("DATA"), 1, 1, {8})})); },
     "offset 25: 13 bytes after the last object"},
    {"object missing",
     [] { return stored_file(2, raw_object(id("DATA"), 20, 20, Bytes(20, 1))); },
     "offset 44: object 1 is missing (file ends)"},
    {"object header cut", [] { return stored_file(1, cat({text("prop"), be32(id("NAME")), be32(0), be32(id("DATA")), Bytes{0, 0}})); },
     "object 0 ('DATA'): object header cut off"},
    {"object type -1", [] { return stored_file(1, raw_object(0xFFFFFFFF, 1, 1, {7})); },
     "offset 12: object 0 has type -1, the end-of-list marker"},

    // properties
    {"property beyond the file", [] { return stored_file(1, cat({text("prop"), be32(id("NAME")), be32(500), raw_object(id("DATA"), 1, 1, {7})})); },
     "object 0: property of 500 bytes, 13 are left"},
    {"negative property size", [] { return stored_file(1, cat({text("prop"), be32(id("NAME")), be32(0xFFFFFFFF), raw_object(id("DATA"), 1, 1, {7})})); },
     "property of -1 bytes"},
    {"property id -1", [] { return stored_file(1, cat({text("prop"), be32(0xFFFFFFFF), be32(1), Bytes{'x'}, raw_object(id("DATA"), 1, 1, {7})})); },
     "offset 16: object 0: property id -1, the end-of-list marker"},
    {"too many properties",
     [] {
         Object o{id("DATA"), {1}};
         for (int i = 0; i < 65; ++i)
             o.props.push_back({id("NAME"), "x"});
         return datw::datafile({o});
     },
     "object 0 has more than 64 properties"},

    // stored chunks
    {"sizes differ", [] { return stored_file(1, raw_object(id("DATA"), 2, 3, {1, 2, 3})); },
     "offset 16: object 0 ('DATA'): stored size 2 and unpacked size 3 differ"},
    {"chunk beyond the file", [] { return stored_file(1, raw_object(id("DATA"), 9, 9, {1, 2, 3})); },
     "object 0 ('DATA'): chunk of 9 bytes, 3 are left"},
    {"empty block", [] { return one(id("DATA"), {}); }, "object 0 ('DATA'), offset 24: empty object"},
    {"RLE sprite", [] { return one(id("RLE "), Bytes(20, 0)); }, "RLE sprites are not accepted"},

    // bitmaps
    {"bitmap depth 4", [] { return one(id("BMP "), datw::bitmap(4, 2, 2, 2)); },
     "object 0 ('BMP '), offset 24: bitmap colour depth 4, needs 8, 15, 16, 24, 32 or -32"},
    {"bitmap depth -16", [] { return one(id("BMP "), datw::bitmap(-16, 2, 2, 8)); }, "colour depth -16"},
    {"bitmap width 0", [] { return one(id("BMP "), datw::bitmap(16, 0, 3, 0)); }, "offset 26: bitmap of 0x3 pixels"},
    {"bitmap width -1", [] { return one(id("BMP "), datw::bitmap(16, -1, 2, 8)); }, "bitmap of 65535x2 pixels"},
    {"bitmap 60000 square", [] { return one(id("BMP "), datw::bitmap(16, 60000, 60000, 16)); },
     "bitmap of 60000x60000 pixels, needs sides of 1 to 8192"},
    {"bitmap over the pixel limit", [] { return one(id("BMP "), datw::bitmap(8, 5000, 5000, 16)); },
     "at most 16777216 pixels"},
    {"bitmap pixels short", [] { return one(id("BMP "), datw::bitmap(16, 5, 3, 29)); },
     "bitmap of 5x3 at 16 bits needs 30 bytes of pixels, the chunk has 29"},
    {"bitmap pixels long", [] { return one(id("BMP "), datw::bitmap(24, 2, 2, 13)); }, "needs 12 bytes of pixels, the chunk has 13"},
    {"bitmap 32 bit stored as 4 bytes", [] { return one(id("BMP "), datw::bitmap(32, 2, 2, 16)); }, "needs 12 bytes"},
    {"bitmap header cut", [] { return one(id("BMP "), Bytes{0, 16, 0}); }, "bitmap header cut off"},
    {"compiled sprite checked as a bitmap", [] { return one(id("CMP "), datw::bitmap(16, 0, 0, 0)); }, "bitmap of 0x0"},

    // samples
    {"sample of 12 bits", [] { return one(id("SAMP"), datw::sample(12, 8000, 4, 8)); },
     "offset 24: sample of 12 bits, needs 8 or 16"},
    {"sample rate 0", [] { return one(id("SAMP"), datw::sample(8, 0, 4)); }, "offset 26: sample rate of 0"},
    {"empty sample", [] { return one(id("SAMP"), datw::sample(16, 8000, 0)); }, "empty sample"},
    {"sample length 0x7FFFFFFF", [] { return one(id("SAMP"), datw::sample(16, 8000, 0x7FFFFFFF, 64)); },
     "sample of 2147483647 frames needs 4294967294 bytes of data, the chunk has 64"},
    {"stereo sample short", [] { return one(id("SAMP"), datw::sample(-16, 8000, 4, 8)); }, "needs 16 bytes of data"},

    // MIDI
    {"MIDI division 0", [] { return one(id("MIDI"), datw::midi(0)); },
     "object 0 ('MIDI'), offset 24: MIDI time division of 0"},
    {"MIDI negative track", [] { return poke32(one(id("MIDI"), datw::midi(96, {})), 26, 0xFFFFFFFF); },
     "MIDI track 0 of -1 bytes"},
    {"MIDI track beyond the chunk", [] { return poke32(one(id("MIDI"), datw::midi(96, {})), 26 + 4 * 31, 9); },
     "MIDI track 31 of 9 bytes, 0 are left"},
    {"MIDI bytes after the tracks", [] { Bytes m = datw::midi(96); m.push_back(0); return one(id("MIDI"), m); },
     "1 bytes after the 32 MIDI tracks"},
    {"MIDI track without end", [] { return midi_with(Bytes(TRACK.begin(), TRACK.end() - 4)); },
     "MIDI track 0: ends without an end-of-track event"},
    {"MIDI event cut off", [] { return midi_with(Bytes{0x00, 0x90, 0x3C}); }, "is cut off"},
    {"MIDI data byte without status", [] { return midi_with(Bytes{0x00, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}); },
     "without a status"},
    {"MIDI short tempo", [] { return midi_with(Bytes{0x00, 0xFF, 0x51, 0x01, 0x07, 0x00, 0xFF, 0x2F, 0x00}); },
     "tempo event shorter than 3 bytes"},
    {"MIDI sysex past the track", [] { return midi_with(Bytes{0x00, 0xF0, 0x7F, 0x00, 0xFF, 0x2F, 0x00}); },
     "event data runs past the end of the track"},
    {"MIDI delta of five bytes", [] { return midi_with(Bytes{0x80, 0x80, 0x80, 0x80, 0x00, 0xFF, 0x2F, 0x00}); },
     "MIDI track 0: delta time at byte 0 is longer than 4 bytes"},
    {"MIDI sysex length of five bytes", [] { return midi_with(Bytes{0x00, 0xF0, 0x81, 0x80, 0x80, 0x80, 0x00, 0x00, 0xFF, 0x2F, 0x00}); },
     "system-exclusive length at byte 2 is longer than 4 bytes"},
    {"MIDI meta length cut off", [] { return midi_with(Bytes{0x00, 0xFF, 0x01, 0x80}); }, "meta event length cut off"},
    {"MIDI SMPTE division in a packed object",
     [] { return datw::datafile({{id("MIDI"), datw::midi(0xE250)}}, Packing::objects); },
     "unpacked offset 0: MIDI time division 0xE250 counts SMPTE frames, the player needs ticks per beat"},

    // fonts
    {"obsolete font", [] { Bytes f; datw::put16(f, 8); datw::append(f, Bytes(95 * 8, 0)); return one(id("FONT"), f); },
     "font in an obsolete format"},
    {"font without ranges", [] { return one(id("FONT"), Bytes{0, 0, 0, 0}); }, "font without character ranges"},
    {"font of mixed ranges", [] { return one(id("FONT"), two_range_font(1, 8)); }, "font mixes mono and colour ranges"},
    {"font range reversed", [] { return poke32(one(id("FONT"), datw::font(1, 2, 8, 8)), 29, 'A' + 5); },
     "font range 70 to 66 does not fit the chunk"},
    {"font of 12-bit glyphs", [] { return one(id("FONT"), datw::font(12, 1, 2, 2)); }, "font range of 12-bit glyphs"},
    {"font glyph cut", [] { Bytes f = datw::font(8, 2, 4, 4); f.pop_back(); return one(id("FONT"), f); },
     "glyph 66 data cut off"},
    {"font bytes after ranges", [] { Bytes f = datw::font(1, 2, 4, 4); f.push_back(0); return one(id("FONT"), f); },
     "1 bytes after the last font range"},

    // nested datafiles
    {"nested bad bitmap",
     [] {
         const Bytes inner = datw::list_bytes({{id("DATA"), {1}}, {id("BMP "), datw::bitmap(16, 0, 2, 0)}}, false);
         return one(id("FILE"), inner);
     },
     "object 0.1 ('BMP ')"},
    {"nested nine deep", [] { return nested(9); }, "datafiles nested more than 8 deep"},
    {"nested bytes after the list",
     [] { Bytes inner = datw::list_bytes({{id("DATA"), {1}}}, false); inner.push_back(0); return one(id("FILE"), inner); },
     "1 bytes after the nested datafile's last object"},

    // objects packed one by one
    {"packed object cut",
     [] { Bytes f = datw::datafile({{id("BMP "), datw::bitmap(16, 8, 8)}}, Packing::objects); f.resize(f.size() - 3); return f; },
     "object 0 ('BMP '): packed data ends after"},
    {"packed size disagrees",
     [] { Bytes f = datw::datafile({{id("BMP "), datw::bitmap(16, 8, 8)}}, Packing::objects); return poke32(f, 16, std::uint32_t(f.size() - 24 + 1)); },
     "object 0 ('BMP '): packed chunk says"},
    {"packed size beyond the limit", [] { return stored_file(1, raw_object(id("DATA"), 3, std::uint32_t(-300000000), {0xFF, 1, 2})); },
     "unpacks to 300000000 bytes, more than 268435456"},
    {"packed object reads an unset ring byte", [] { return stored_file(1, raw_object(id("DATA"), 3, std::uint32_t(-3), unset_ring_stream())); },
     "copies ring bytes that were never written"},

    // files packed as a whole
    {"whole file with bytes after the list",
     [] { Bytes body = cat({text("ALL."), datw::list_bytes({{id("DATA"), {1}}}, false), Bytes{9, 9}}); return cat({text("slh!"), datw::lzss_pack(body)}); },
     "unpacked offset 21: 2 bytes after the last object"},
    {"whole file cut",
     [] { Bytes f = datw::datafile({{id("BMP "), datw::bitmap(16, 8, 8)}}, Packing::whole); f.resize(f.size() / 2); return f; },
     "object 0 ('BMP '): chunk of 134 bytes"},
    {"whole file reads an unset ring byte", [] { return cat({text("slh!"), unset_ring_stream()}); },
     "offset 4: packed data at input byte 1 copies ring bytes that were never written"},
};

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, WithItsReason)
{
    const std::optional<std::string> problem = check(GetParam().file());
    ASSERT_TRUE(problem.has_value()) << "accepted";
    EXPECT_NE(problem->find(GetParam().reason), std::string::npos) << "message: " << *problem;
}

INSTANTIATE_TEST_SUITE_P(Damage, Refused, ::testing::ValuesIn(refusals),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Every kind of object the check lets through, with properties and a
// nested datafile that holds a packed-safe mix again.
std::vector<Object> rich_objects()
{
    const Bytes inner = datw::list_bytes({{id("BMP "), datw::bitmap(15, 3, 2)},
                                          {id("FONT"), datw::font(8, 2, 3, 4)},
                                          {id("SAMP"), datw::sample(8, 8000, 5)}},
                                         false);
    return {
        {id("MIDI"), datw::midi(96, {TRACK, TRACK}), {{id("NAME"), "MUSIC"}}},
        {id("SAMP"), datw::sample(16, 22050, 40)},
        {id("SAMP"), datw::sample(-8, 11025, 9)},
        {id("BMP "), datw::bitmap(16, 75, 12), {{id("NAME"), "WALK"}, {id("ORIG"), "walk.bmp"}}},
        {id("BMP "), datw::bitmap(8, 4, 3)},
        {id("BMP "), datw::bitmap(24, 3, 3)},
        {id("BMP "), datw::bitmap(32, 2, 5)},
        {id("BMP "), datw::bitmap(-32, 2, 2)},
        {id("CMP "), datw::bitmap(16, 4, 4)},
        {id("FONT"), datw::font(1, 26, 7, 9)},
        {id("PAL "), Bytes(256 * 4, 3)},
        {id("FILE"), inner},
    };
}

// Writes bytes to a scratch file of this test and returns its path.
std::string scratch(const std::string &name, const Bytes &b)
{
    const std::string path = ::testing::TempDir() + "datcheck_" + name + ".dat";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
    return path;
}

// Loads bytes the program's way: held in memory once, loaded from there.
DATAFILE *load_image(const Bytes &b)
{
    DatafileImage image;
    if (image.assign(b.data(), b.size()))
        return nullptr;
    return image.load();
}

// Text drawn with a font, as a 16-bit picture.
std::vector<std::uint16_t> rendering(FONT *f)
{
    constexpr int W = 600, H = 64;
    BITMAP *b = create_bitmap_ex(16, W, H);
    clear_to_color(b, 0);
    textout_ex(b, f, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 0, 0, 0xFFFF, 0x1234);
    std::vector<std::uint16_t> pixels;
    for (int y = 0; y < H; ++y)
        pixels.insert(pixels.end(), reinterpret_cast<std::uint16_t *>(b->line[y]),
                      reinterpret_cast<std::uint16_t *>(b->line[y]) + W);
    destroy_bitmap(b);
    return pixels;
}

void expect_same_datafile(const DATAFILE *a, const DATAFILE *b, const std::string &where);

// One object as load_datafile built it (`a`) and as the image path did (`b`):
// type, size, properties, and the contents of its type.
void expect_same_object(const DATAFILE &a, const DATAFILE &b, const std::string &where)
{
    SCOPED_TRACE(where);
    ASSERT_EQ(a.type, b.type);
    EXPECT_EQ(a.size, b.size);
    int props = 0;
    for (; a.prop && a.prop[props].type != DAT_END; ++props) {
        ASSERT_TRUE(b.prop && b.prop[props].type != DAT_END) << "property " << props << " missing";
        EXPECT_EQ(a.prop[props].type, b.prop[props].type);
        EXPECT_STREQ(a.prop[props].dat, b.prop[props].dat);
    }
    EXPECT_TRUE(!b.prop || b.prop[props].type == DAT_END) << "more properties than load_datafile gave";
    switch (a.type) {
    case DAT_FILE:
        expect_same_datafile(static_cast<DATAFILE *>(a.dat), static_cast<DATAFILE *>(b.dat), where + ".");
        break;
    case DAT_BITMAP: {
        BITMAP *x = static_cast<BITMAP *>(a.dat), *y = static_cast<BITMAP *>(b.dat);
        ASSERT_EQ(bitmap_color_depth(x), bitmap_color_depth(y));
        ASSERT_EQ(x->w, y->w);
        ASSERT_EQ(x->h, y->h);
        const int row = x->w * ((bitmap_color_depth(x) + 7) / 8);
        for (int r = 0; r < x->h; ++r)
            ASSERT_EQ(0, std::memcmp(x->line[r], y->line[r], std::size_t(row))) << "row " << r;
        break;
    }
    case DAT_SAMPLE: {
        SAMPLE *x = static_cast<SAMPLE *>(a.dat), *y = static_cast<SAMPLE *>(b.dat);
        ASSERT_EQ(x->bits, y->bits);
        ASSERT_EQ(x->stereo, y->stereo);
        EXPECT_EQ(x->freq, y->freq);
        EXPECT_EQ(x->priority, y->priority);
        ASSERT_EQ(x->len, y->len);
        EXPECT_EQ(x->loop_start, y->loop_start);
        EXPECT_EQ(x->loop_end, y->loop_end);
        EXPECT_EQ(0, std::memcmp(x->data, y->data, x->len * (x->stereo ? 2 : 1) * (x->bits / 8)));
        break;
    }
    case DAT_MIDI: {
        MIDI *x = static_cast<MIDI *>(a.dat), *y = static_cast<MIDI *>(b.dat);
        EXPECT_EQ(x->divisions, y->divisions);
        for (int t = 0; t < MIDI_TRACKS; ++t) {
            ASSERT_EQ(x->track[t].len, y->track[t].len) << "track " << t;
            if (x->track[t].len > 0)
                EXPECT_EQ(0, std::memcmp(x->track[t].data, y->track[t].data, std::size_t(x->track[t].len)));
        }
        break;
    }
    case DAT_FONT: {
        FONT *x = static_cast<FONT *>(a.dat), *y = static_cast<FONT *>(b.dat);
        EXPECT_EQ(text_height(x), text_height(y));
        EXPECT_EQ(text_length(x, "ABCXYZ"), text_length(y, "ABCXYZ"));
        EXPECT_TRUE(rendering(x) == rendering(y)) << "the fonts draw differently";
        break;
    }
    case DAT_C_SPRITE:
    case DAT_XC_SPRITE:
        break;   // machine code or a private copy; type and size say enough
    default:
        EXPECT_EQ(0, std::memcmp(a.dat, b.dat, std::size_t(a.size)));
    }
}

// Whole datafiles, object for object; `where` prefixes object numbers.
void expect_same_datafile(const DATAFILE *a, const DATAFILE *b, const std::string &where)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    int n = 0;
    for (; a[n].type != DAT_END; ++n) {
        ASSERT_NE(b[n].type, DAT_END) << where << n << " missing";
        expect_same_object(a[n], b[n], "object " + where + std::to_string(n));
    }
    EXPECT_EQ(b[n].type, DAT_END) << "more objects than load_datafile gave";
}

// Loads the file both ways and compares object for object.
void expect_loads_like_load_datafile(const std::string &path, const Bytes &bytes)
{
    DATAFILE *reference = load_datafile(path.c_str());
    DATAFILE *loaded = load_image(bytes);
    expect_same_datafile(reference, loaded, "");
    if (reference)
        unload_datafile(reference);
    if (loaded)
        unload_datafile(loaded);
}

// Compares a loaded datafile with the `objects` it was written from.
void expect_holds(const DATAFILE *d, const std::vector<Object> &objects)
{
    ASSERT_NE(d, nullptr);
    std::size_t n = 0;
    while (d[n].type != DAT_END)
        ++n;
    ASSERT_EQ(n, objects.size());
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("object " + std::to_string(i));
        EXPECT_EQ(std::uint32_t(d[i].type), objects[i].type);
        const Bytes &src = objects[i].data;
        if (d[i].type == DAT_BITMAP) {
            const BITMAP *b = static_cast<BITMAP *>(d[i].dat);
            EXPECT_EQ(b->w, (src[2] << 8) | src[3]);
            EXPECT_EQ(b->h, (src[4] << 8) | src[5]);
            EXPECT_EQ(bitmap_color_depth(const_cast<BITMAP *>(b)), 16);
        } else if (d[i].type == DAT_SAMPLE) {
            const SAMPLE *s = static_cast<SAMPLE *>(d[i].dat);
            const int bits = std::int16_t((src[0] << 8) | src[1]);
            EXPECT_EQ(s->bits, bits < 0 ? -bits : bits);
            EXPECT_EQ(s->stereo != 0, bits < 0);
            EXPECT_EQ(static_cast<unsigned long>(s->len),
                      static_cast<unsigned long>((src[4] << 24) | (src[5] << 16) | (src[6] << 8) | src[7]));
        } else if (d[i].type == DAT_MIDI) {
            const MIDI *m = static_cast<MIDI *>(d[i].dat);
            EXPECT_EQ(m->divisions, 96);
            EXPECT_EQ(m->track[1].len, int(TRACK.size()));
            EXPECT_EQ(0, std::memcmp(m->track[1].data, TRACK.data(), TRACK.size()));
        } else if (d[i].type == DAT_FILE) {
            const DATAFILE *inner = static_cast<DATAFILE *>(d[i].dat);
            EXPECT_EQ(inner[0].type, DAT_BITMAP);
            EXPECT_EQ(inner[1].type, DAT_FONT);
            EXPECT_EQ(inner[2].type, DAT_SAMPLE);
            EXPECT_EQ(inner[3].type, DAT_END);
        } else if (d[i].type == DAT_PALETTE) {
            EXPECT_EQ(d[i].size, 1024);
        }
    }
    EXPECT_STREQ(get_datafile_property(&d[3], DAT_NAME), "WALK");
}

// Compares what the program's load path gives for `file` with `objects`.
void expect_loads_as(const Bytes &file, const std::vector<Object> &objects)
{
    DATAFILE *d = load_image(file);
    expect_holds(d, objects);
    if (d)
        unload_datafile(d);
}

struct Form {
    const char *name;
    Packing packing;
};

class Accepted : public ::testing::TestWithParam<Form> {};

// Each packing Allegro writes passes the check and loads object for object.
TEST_P(Accepted, AndLoadsEveryObject)
{
    const std::vector<Object> objects = rich_objects();
    const Bytes file = datw::datafile(objects, GetParam().packing);
    const std::optional<std::string> problem = check(file);
    ASSERT_FALSE(problem.has_value()) << *problem;
    expect_loads_as(file, objects);
    expect_loads_like_load_datafile(scratch(GetParam().name, file), file);
}

// Cutting the file anywhere leaves something the check refuses.
TEST_P(Accepted, ButNoShorterCopyOfIt)
{
    const Bytes file = datw::datafile(rich_objects(), GetParam().packing);
    for (std::size_t len = 0; len < file.size(); ++len)
        ASSERT_TRUE(check(Bytes(file.begin(), file.begin() + std::ptrdiff_t(len))).has_value())
            << "a copy cut to " << len << " of " << file.size() << " bytes was accepted";
}

// Any single flipped bit is either refused or still loads in full, the same
// as load_datafile loads it.
TEST_P(Accepted, AndEveryBitFlipIsRefusedOrLoads)
{
    const Bytes file = datw::datafile({{id("MIDI"), datw::midi(96)},
                                       {id("SAMP"), datw::sample(-8, 8000, 6), {{id("NAME"), "S"}}},
                                       {id("BMP "), datw::bitmap(16, 3, 2)},
                                       {id("FILE"), datw::list_bytes({{id("FONT"), datw::font(1, 2, 3, 3)}}, false)}},
                                      GetParam().packing);
    int accepted = 0;
    for (std::size_t bit = 0; bit < file.size() * 8; ++bit) {
        Bytes m = file;
        m[bit / 8] ^= std::uint8_t(1u << (bit % 8));
        if (check(m))
            continue;
        ++accepted;
        SCOPED_TRACE("bit " + std::to_string(bit));
        expect_loads_like_load_datafile(scratch(std::string(GetParam().name) + "_flip", m), m);
        if (HasFatalFailure())
            return;
    }
    RecordProperty("accepted_flips", accepted);
}

INSTANTIATE_TEST_SUITE_P(Forms, Accepted,
                         ::testing::Values(Form{"stored", Packing::none}, Form{"packed_objects", Packing::objects},
                                           Form{"packed_whole", Packing::whole}, Form{"packed_both", Packing::both}),
                         [](const auto &info) { return std::string(info.param.name); });

// Allegro's own packer: dat stores our file again packed per object and as
// a whole, and the check passes both.
TEST(AcceptedFromDat, PackedByAllegrosOwnWriter)
{
    if (std::system("command -v dat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "dat is not installed";
    std::vector<Object> objects = rich_objects();
    objects.pop_back();   // dat rewrites nested datafiles with names of its own
    for (Object &o : objects)
        o.props = {{id("NAME"), "OBJ" + std::to_string(&o - objects.data())}};
    for (const char *compression : {"-c1", "-c2"}) {
        SCOPED_TRACE(compression);
        const std::string path = scratch(std::string("dat") + compression, datw::datafile(objects));
        ASSERT_EQ(std::system(("dat " + std::string(compression) + " -n0 -s1 '" + path + "' >/dev/null").c_str()), 0);
        std::ifstream in(path, std::ios::binary);
        const Bytes packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(packed[3], compression[2] == '2' ? '!' : '.');
        const std::optional<std::string> problem = check(packed);
        ASSERT_FALSE(problem.has_value()) << *problem;
        expect_loads_like_load_datafile(path, packed);
    }
}

// The show's own data.wee loads from memory as load_datafile loads it from disk.
TEST(AcceptedFromDat, TheShowsDatafileLoadsAsFromDisk)
{
    DatafileImage image;
    if (image.read(SHOW_DATAFILE))
        GTEST_SKIP() << SHOW_DATAFILE << " is not built";
    ASSERT_EQ(image.check(), std::nullopt);
    const Bytes bytes(image.data(), image.data() + image.size());
    expect_loads_like_load_datafile(SHOW_DATAFILE, bytes);
}

// The MIDI edge cases: refused with their reason, or accepted and loaded
// with their division and track.
TEST(MidiCases, DecidedAsThePlayerKeepsThem)
{
    for (const midi_cases::Case &c : midi_cases::all()) {
        SCOPED_TRACE(c.name);
        const Bytes file = one(id("MIDI"), datw::midi(c.divisions, {c.track}));
        const std::optional<std::string> problem = check(file);
        if (c.refusal) {
            ASSERT_TRUE(problem.has_value()) << "accepted";
            EXPECT_NE(problem->find(c.refusal), std::string::npos) << "message: " << *problem;
            continue;
        }
        ASSERT_FALSE(problem.has_value()) << *problem;
        DATAFILE *d = load_image(file);
        ASSERT_NE(d, nullptr);
        const MIDI *m = static_cast<MIDI *>(d[0].dat);
        EXPECT_EQ(m->divisions, int(c.divisions));
        ASSERT_EQ(m->track[0].len, int(c.track.size()));
        EXPECT_EQ(0, std::memcmp(m->track[0].data, c.track.data(), c.track.size()));
        unload_datafile(d);
    }
}

// Files that made Allegro's loader crash, abort or hang (measured without
// the check); each is now refused for the reason shown.
struct Fixture {
    const char *file;
    const char *reason;
};

const Fixture fixtures[] = {
    {"property_size_huge.dat", "property of 2147483647 bytes"},          // double free
    {"bitmap_depth_17.dat", "bitmap colour depth 17"},                   // double free
    {"midi_typed_as_file.dat", "object count 6291456 cannot fit"},       // SIGSEGV
    {"sample_frames_max.dat", "sample of 4294967295 frames"},            // abort when memory is limited
    {"count_too_large.dat", "object 5 is missing"},                      // SIGSEGV
    {"whole_packed_cut.dat", "chunk of 448 bytes, 218 are left"},        // SIGSEGV
    {"stored_size_2g.dat", "unpacked size 2147483647 differ"},           // hangs reading 2 GiB
    {"eight_bytes.dat", "offset 8: object count missing"},               // loads as an empty datafile
    {"property_id_end.dat", "property id -1"},                           // property lost (fuzzer)
};

class FixtureFile : public ::testing::TestWithParam<Fixture> {};

TEST_P(FixtureFile, IsRefused)
{
    const std::string path = std::string(DATFILE_FIXTURES) + "/" + GetParam().file;
    const std::optional<std::string> problem = check_datafile_file(path.c_str());
    ASSERT_TRUE(problem.has_value()) << "accepted";
    EXPECT_NE(problem->find(GetParam().reason), std::string::npos) << "message: " << *problem;
}

INSTANTIATE_TEST_SUITE_P(Mutants, FixtureFile, ::testing::ValuesIn(fixtures), [](const auto &info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
});

// Reading from disk: a missing file and a directory say why.
TEST(FileCheck, ReportsWhyAFileCannotBeRead)
{
    EXPECT_EQ(check_datafile_file("/nonexistent/data.wee").value_or(""), "No such file or directory");
    EXPECT_EQ(check_datafile_file("/").value_or(""), "Is a directory");
}

// Only a regular file is read, and the open never waits: a FIFO without a
// writer and a device are refused at once.
TEST(FileCheck, RefusesWhatIsNotARegularFile)
{
    const std::string fifo = ::testing::TempDir() + "strikk_datcheck_fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(check_datafile_file(fifo.c_str()).value_or(""), "not a regular file");
    unlink(fifo.c_str());
    EXPECT_EQ(check_datafile_file("/dev/zero").value_or(""), "not a regular file");
}

// Memory running out at any allocation of a load, Allegro's or the loader's:
// null with everything released once (a double free aborts, and the
// sanitizer build names it), or the whole datafile. The kinds of object the
// show holds, with properties and a nested list; Allegro's own readers of
// fonts and of RLE sprites at another depth do not survive a failed
// allocation, which the programs never let happen (src/heap.cpp).
TEST(FileCheck, LoadsOrReleasesOnceWhenMemoryRunsOut)
{
    const Bytes inner = datw::list_bytes({{id("BMP "), datw::bitmap(16, 3, 2), {{id("NAME"), "INNER"}}},
                                          {id("SAMP"), datw::sample(8, 8000, 5)}},
                                         false);
    const std::vector<Object> objects = {
        {id("MIDI"), datw::midi(96, {TRACK, TRACK}), {{id("NAME"), "MUSIC"}}},
        {id("SAMP"), datw::sample(16, 22050, 40), {{id("NAME"), "STING"}}},
        {id("BMP "), datw::bitmap(16, 75, 12), {{id("NAME"), "WALK"}, {id("ORIG"), "walk.bmp"}}},
        {id("BMP "), datw::bitmap(24, 3, 3)},
        {id("PAL "), Bytes(256 * 4, 3)},
        {id("FILE"), inner},
    };
    const Bytes good = datw::datafile(objects, Packing::both);
    long n = 1;
    for (;; ++n) {
        DatafileImage image;
        ASSERT_EQ(image.assign(good.data(), good.size()), std::nullopt);
        fail_allocation(n);
        DATAFILE *d = image.load();
        const bool failed = allocation_failed;
        fail_allocation(0);
        if (d) {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                ASSERT_EQ(d[i].type, int(objects[i].type)) << "object " << i << ", allocation " << n;
                ASSERT_NE(d[i].dat, nullptr) << "object " << i << ", allocation " << n;
            }
            EXPECT_EQ(d[objects.size()].type, DAT_END);
            EXPECT_STREQ(get_datafile_property(&d[2], id("ORIG")), "walk.bmp");
            unload_datafile(d);
        }
        if (!failed)
            break;
    }
    EXPECT_GT(n, 10) << "the load made too few allocations to be exercised";
}

// What was read and checked is what loads, whatever becomes of the file on
// disk in between: replaced by a damaged copy, or cut short while written.
TEST(FileCheck, LoadsTheBytesItCheckedNotTheFileNow)
{
    const std::vector<Object> objects = rich_objects();
    const Bytes good = datw::datafile(objects, Packing::both);
    const std::string path = scratch("read_once", good);
    for (const Bytes &later : {Bytes(good.begin(), good.begin() + 40), poke(good, 20, 0xFF), Bytes{}}) {
        DatafileImage image;
        ASSERT_EQ(image.read(path.c_str()), std::nullopt);
        ASSERT_EQ(image.check(), std::nullopt);
        scratch("read_once", later);
        DATAFILE *d = image.load();
        expect_holds(d, objects);
        if (d)
            unload_datafile(d);
        scratch("read_once", good);
    }
}

} // namespace
