// A Matroska writer for exactly the stream matroska.h describes.
#include "matroska.h"

#include <bit>
#include <cstring>
#include <string>

namespace matroska {
namespace {

// element ids, as Matroska numbers them
constexpr std::uint32_t EBML             = 0x1A45DFA3;
// Each id already carries its EBML length marker in its leading bits, so it is written exactly as
// numbered here.
constexpr std::uint32_t EBML_VERSION     = 0x4286;
constexpr std::uint32_t EBML_READ        = 0x42F7;
constexpr std::uint32_t EBML_MAX_ID      = 0x42F2;
constexpr std::uint32_t EBML_MAX_SIZE    = 0x42F3;
constexpr std::uint32_t DOC_TYPE         = 0x4282;
constexpr std::uint32_t DOC_VERSION      = 0x4287;
constexpr std::uint32_t DOC_READ         = 0x4285;
constexpr std::uint32_t SEGMENT          = 0x18538067;
constexpr std::uint32_t INFO             = 0x1549A966;
constexpr std::uint32_t TIMESTAMP_SCALE  = 0x2AD7B1;
constexpr std::uint32_t MUXING_APP       = 0x4D80;
constexpr std::uint32_t WRITING_APP      = 0x5741;
constexpr std::uint32_t TRACKS           = 0x1654AE6B;
constexpr std::uint32_t TRACK_ENTRY      = 0xAE;
constexpr std::uint32_t TRACK_NUMBER     = 0xD7;
constexpr std::uint32_t TRACK_UID        = 0x73C5;
constexpr std::uint32_t TRACK_TYPE       = 0x83;
constexpr std::uint32_t FLAG_LACING      = 0x9C;
constexpr std::uint32_t CODEC_ID         = 0x86;
constexpr std::uint32_t CODEC_PRIVATE    = 0x63A2;
constexpr std::uint32_t DEFAULT_DURATION = 0x23E383;
constexpr std::uint32_t VIDEO            = 0xE0;
constexpr std::uint32_t PIXEL_WIDTH      = 0xB0;
constexpr std::uint32_t PIXEL_HEIGHT     = 0xBA;
constexpr std::uint32_t AUDIO            = 0xE1;
constexpr std::uint32_t SAMPLING_FREQ    = 0xB5;
constexpr std::uint32_t CHANNELS         = 0x9F;
constexpr std::uint32_t BIT_DEPTH        = 0x6264;
constexpr std::uint32_t CLUSTER          = 0x1F43B675;
constexpr std::uint32_t CLUSTER_TIME     = 0xE7;
constexpr std::uint32_t SIMPLE_BLOCK     = 0xA3;

// With a timestamp scale of one million nanoseconds, every cluster time is in milliseconds.
constexpr std::uint64_t NS_PER_MS        = 1000000;
constexpr std::uint64_t NS_PER_S         = 1000000000;
constexpr int TRACK_TYPE_VIDEO           = 1;
constexpr int TRACK_TYPE_AUDIO           = 2;
constexpr int SIZE_BYTES                 = 8;      // every element size in the 8-byte form
constexpr unsigned char KEYFRAME         = 0x80;
constexpr int BITMAPINFOHEADER_BYTES     = 40;
constexpr int BGR_BITS                   = 24;

using Bytes = std::vector<unsigned char>;

void put_id(Bytes &out, std::uint32_t id)
{
    // The byte count comes from the id's magnitude; for example, 0x4286 is written as the two
    // bytes 42 86, and 0x1A45DFA3 as four.
    const int bytes = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(id >> (8 * i)));
}

void put_size(Bytes &out, std::uint64_t size)
{
    // 0x01 as the first byte marks an 8-byte EBML size, and the seven bytes after it carry the
    // value big-endian. Sizes are always 8 bytes, so block_head can count them in advance.
    out.push_back(0x01);
    for (int i = SIZE_BYTES - 2; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(size >> (8 * i)));
}

// `value` in `bytes` little-endian bytes, zeros beyond its eight.
void put_le(Bytes &out, std::uint64_t value, int bytes)
{
    // Used both for header fields and for the 16 zero bytes in bitmap_info.
    for (int i = 0; i < bytes; ++i)
        out.push_back(i < 8 ? static_cast<unsigned char>(value >> (8 * i)) : static_cast<unsigned char>(0));
}

void element(Bytes &out, std::uint32_t id, const Bytes &body)
{
    put_id(out, id);
    put_size(out, body.size());
    out.insert(out.end(), body.begin(), body.end());
}

// The value is always written as 8 big-endian bytes, whatever its magnitude, so every unsigned
// element has the same length.
void uint_element(Bytes &out, std::uint32_t id, std::uint64_t value)
{
    Bytes body;
    for (int i = 7; i >= 0; --i)
        body.push_back(static_cast<unsigned char>(value >> (8 * i)));
    element(out, id, body);
}

void string_element(Bytes &out, std::uint32_t id, const std::string &text)
{
    element(out, id, Bytes(text.begin(), text.end()));
}

void float_element(Bytes &out, std::uint32_t id, double value)
{
    // The double's IEEE bits, written as 8 big-endian bytes.
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Bytes body;
    for (int i = 7; i >= 0; --i)
        body.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    element(out, id, body);
}

// The start of a track entry: its number (also its uid), type, no lacing, codec.
Bytes track_head(std::uint64_t number, std::uint64_t type, const std::string &codec)
{
    Bytes track;
    uint_element(track, TRACK_NUMBER, number);
    // The uid repeats the track number: 1 for video, 2 for sound.
    uint_element(track, TRACK_UID, number);
    uint_element(track, TRACK_TYPE, type);
    uint_element(track, FLAG_LACING, 0);
    string_element(track, CODEC_ID, codec);
    return track;
}

// top-down 24-bit BGR, as a Video for Windows stream describes it
Bytes bitmap_info(const Format &f)
{
    // Field order: size, width, height, planes, bits per pixel, compression, image size, then four
    // zero fields. That is 4+4+4+2+2+4+4+16 = 40 bytes.
    Bytes b;
    put_le(b, BITMAPINFOHEADER_BYTES, 4);
    put_le(b, static_cast<std::uint32_t>(f.width), 4);
    put_le(b, static_cast<std::uint32_t>(-f.height), 4);   // negative: the first row is the top
    put_le(b, 1, 2);                                        // planes
    put_le(b, BGR_BITS, 2);
    put_le(b, 0, 4);                                        // uncompressed
    // For 640x480 at 24 bits, the image size is 640*480*3 = 921600 bytes.
    put_le(b, static_cast<std::uint32_t>(f.width * f.height * BGR_BITS / 8), 4);
    put_le(b, 0, 16);                                       // resolution, palette: none
    return b;
}

} // namespace

std::vector<unsigned char> header(const Format &f)
{
    Bytes out;

    // EBML header
    Bytes ebml;
    uint_element(ebml, EBML_VERSION, 1);
    uint_element(ebml, EBML_READ, 1);
    uint_element(ebml, EBML_MAX_ID, 4);
    uint_element(ebml, EBML_MAX_SIZE, 8);
    string_element(ebml, DOC_TYPE, "matroska");
    uint_element(ebml, DOC_VERSION, 4);
    uint_element(ebml, DOC_READ, 2);
    element(out, EBML, ebml);

    // the segment, open to the end of the stream
    put_id(out, SEGMENT);
    // An 8-byte size of all ones is EBML's unknown size, so the segment needs no length written
    // after the fact.
    out.push_back(0x01);
    out.insert(out.end(), SIZE_BYTES - 1, 0xFF);

    Bytes info;
    uint_element(info, TIMESTAMP_SCALE, NS_PER_MS);
    string_element(info, MUXING_APP, "strikk-render");
    string_element(info, WRITING_APP, "strikk-render");
    element(out, INFO, info);

    // the two tracks
    Bytes video = track_head(VIDEO_TRACK, TRACK_TYPE_VIDEO, "V_MS/VFW/FOURCC");
    // One frame in nanoseconds, rounded to nearest: at 60 fps, (1000000000+30)/60 = 16666667.
    uint_element(video, DEFAULT_DURATION, (NS_PER_S + static_cast<std::uint64_t>(f.fps) / 2) /
                                              static_cast<std::uint64_t>(f.fps));
    element(video, CODEC_PRIVATE, bitmap_info(f));
    Bytes picture;
    uint_element(picture, PIXEL_WIDTH, static_cast<std::uint64_t>(f.width));
    uint_element(picture, PIXEL_HEIGHT, static_cast<std::uint64_t>(f.height));
    element(video, VIDEO, picture);

    Bytes sound = track_head(SOUND_TRACK, TRACK_TYPE_AUDIO, "A_PCM/INT/LIT");
    Bytes audio;
    float_element(audio, SAMPLING_FREQ, f.sample_rate);
    uint_element(audio, CHANNELS, static_cast<std::uint64_t>(f.channels));
    uint_element(audio, BIT_DEPTH, 16);
    element(sound, AUDIO, audio);

    Bytes tracks;
    element(tracks, TRACK_ENTRY, video);
    element(tracks, TRACK_ENTRY, sound);
    element(out, TRACKS, tracks);
    return out;
}

std::vector<unsigned char> block_head(int track, std::uint64_t ms, std::size_t size)
{
    // a cluster holding its timestamp and one block at offset 0
    Bytes time;
    uint_element(time, CLUSTER_TIME, ms);
    // The payload is written by the caller right after these bytes, and it must be exactly size
    // bytes long, or the cluster and block sizes written here no longer match.
    const std::size_t block_body = 1 + 2 + 1 + size;    // track, offset, flags, payload
    // Counts the block's 1-byte id and 8-byte size. For a 921600-byte picture the block body is
    // 921604 bytes and the block 921613; with the 17-byte timestamp element, the cluster size
    // written is 921630.
    const std::size_t block_bytes = 1 + SIZE_BYTES + block_body;

    Bytes out;
    put_id(out, CLUSTER);
    put_size(out, time.size() + block_bytes);
    out.insert(out.end(), time.begin(), time.end());
    put_id(out, SIMPLE_BLOCK);
    put_size(out, block_body);
    // The track as a one-byte EBML number (marker bit plus track), then a relative time of 0
    // because the cluster holds the instant, then the keyframe flag.
    out.push_back(static_cast<unsigned char>(0x80 | track));
    out.push_back(0);
    out.push_back(0);
    out.push_back(KEYFRAME);
    return out;
}

std::uint64_t frame_ms(long k, int fps)
{
    const auto f = static_cast<std::uint64_t>(fps);
    // Adds half of fps before dividing, to round halves up. At 60 fps, frame 1 gives (1000+30)/60
    // = 17 ms and frame 2 gives 2030/60 = 33 ms.
    return (static_cast<std::uint64_t>(k) * 1000u + f / 2) / f;
}

} // namespace matroska
