// Standard MIDI file writer.
#include "smf.h"

#include <algorithm>
#include <cstdio>

namespace {

// Appends `v` big-endian in `bytes` bytes.
void put_be(std::vector<unsigned char> &out, std::uint32_t v, int bytes)
{
    // Most significant byte first, so v = 0x0102 with bytes = 2 appends 01 02; bits above 8 *
    // bytes are dropped.
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}

// Appends `v` as a variable-length quantity (7 bits per byte, high bit = more).
void put_vlq(std::vector<unsigned char> &out, std::uint32_t v)
{
    // Five 7-bit groups cover any 32-bit value; the do-while makes zero a single 0x00 byte.
    unsigned char buf[5];
    int n = 0;
    do {
        buf[n++] = static_cast<unsigned char>(v & 0x7F);
        v >>= 7;
    } while (v);
    // Groups were collected low first and are emitted high first, the high bit set on all but the
    // last; 200 gives buf {0x48, 0x01} and appends 0x81 0x48.
    while (n > 1)
        out.push_back(static_cast<unsigned char>(buf[--n] | 0x80));
    out.push_back(buf[0]);
}

// Appends a chunk: id, 32-bit length, body.
void put_chunk(std::vector<unsigned char> &out, const char id[5], const std::vector<unsigned char> &body)
{
    // Only the first four characters of `id` are written, and the length counts the body alone.
    out.insert(out.end(), id, id + 4);
    put_be(out, static_cast<std::uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
}

constexpr int NOTE_OFF = 0x80;
constexpr int NOTE_ON = 0x90;

} // namespace

void SmfTrack::message(std::uint32_t tick, int status, int channel, int d1, int d2)
{
    // The channel is masked to 0..15 and the data bytes to 7 bits; a negative d2 makes a two-byte
    // message.
    std::vector<unsigned char> bytes{static_cast<unsigned char>(status | (channel & 0x0F)),
                                     static_cast<unsigned char>(d1 & 0x7F)};
    if (d2 >= 0)
        bytes.push_back(static_cast<unsigned char>(d2 & 0x7F));
    // Order 0 only for status 0x80, so a note on with velocity 0 still sorts as order 1.
    events_.push_back({tick, status == NOTE_OFF ? 0 : 1, std::move(bytes)});
}

void SmfTrack::note(std::uint32_t tick, std::uint32_t length, int channel, int key, int velocity)
{
    message(tick, NOTE_ON, channel, key, velocity);
    message(tick + length, NOTE_OFF, channel, key, 0);
}

void SmfTrack::tempo(std::uint32_t tick, std::uint32_t us_per_quarter)
{
    // Example: 500000 microseconds per quarter (120 beats a minute) appends 07 A1 20.
    std::vector<unsigned char> bytes{0xFF, 0x51, 0x03};
    put_be(bytes, us_per_quarter, 3);
    events_.push_back({tick, 1, std::move(bytes)});
}

void SmfTrack::marker(std::uint32_t tick, const std::string &text)
{
    std::vector<unsigned char> bytes{0xFF, 0x06};
    // Meta length is a variable-length quantity, so texts over 127 bytes take more length bytes.
    put_vlq(bytes, static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    events_.push_back({tick, 1, std::move(bytes)});
}

void SmfTrack::name(const std::string &text)
{
    std::vector<unsigned char> bytes{0xFF, 0x03};
    put_vlq(bytes, static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    events_.push_back({0, 1, std::move(bytes)});
}

std::vector<unsigned char> SmfTrack::encode() const
{
    // order: by tick, note offs first, otherwise as added
    std::vector<const Event *> sorted;
    for (const Event &e : events_)
        sorted.push_back(&e);
    // Pointers are sorted so the byte vectors stay in place; the stable sort keeps adding order
    // among equal tick and order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Event *a, const Event *b) {
        return a->tick != b->tick ? a->tick < b->tick : a->order < b->order;
    });

    // body: delta times, full status bytes (no running status), end of track
    std::vector<unsigned char> body;
    std::uint32_t now = 0;
    for (const Event *e : sorted) {
        // Deltas are relative to the previous event: ticks 0, 480, 480 give 0, 480, 0.
        put_vlq(body, e->tick - now);
        now = e->tick;
        body.insert(body.end(), e->bytes.begin(), e->bytes.end());
    }
    // End-of-track meta event at delta 0, after the last event.
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    return body;
}

bool write_smf(const std::string &path, int division, const std::vector<SmfTrack> &tracks)
{
    // header chunk, then one chunk per track
    std::vector<unsigned char> out;
    std::vector<unsigned char> header;
    // Format 1, then track count and division, each 16 bits.
    put_be(header, 1, 2);
    put_be(header, static_cast<std::uint32_t>(tracks.size()), 2);
    put_be(header, static_cast<std::uint32_t>(division), 2);
    put_chunk(out, "MThd", header);
    for (const SmfTrack &t : tracks)
        put_chunk(out, "MTrk", t.encode());

    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // A failed close also reports failure, after a complete write.
    return std::fclose(f) == 0 && ok;
}
