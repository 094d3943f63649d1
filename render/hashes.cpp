// Fingerprints of a render's frames and sound chunks.
#include "hashes.h"

#include <cinttypes>
#include <cstring>
#include <memory>

namespace offline {
namespace {

// FNV-1a's 64-bit offset basis and prime: every hash starts from the first and multiplies by the
// second after each xor.
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr std::uint64_t FNV_PRIME  = 0x100000001b3ull;

// Folds each whole 8-byte group into h as one word, with byte i as the lowest, so the word comes
// out the same on any host. Bytes past the last whole group go in one at a time. A 640-pixel
// 16-bit row is 1280 bytes, so it takes exactly 160 words and leaves no tail.
std::uint64_t fnv_words(std::uint64_t h, const unsigned char *bytes, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        for (int b = 7; b >= 0; --b)
            word = word << 8 | bytes[i + static_cast<std::size_t>(b)];
        h = (h ^ word) * FNV_PRIME;
    }
    for (; i < size; ++i)
        h = (h ^ bytes[i]) * FNV_PRIME;
    return h;
}

// "kind k seconds hash", newline included
constexpr const char *LINE_FORMAT = "%s %ld %.3f %016" PRIx64 "\n";

std::string line(const char *kind, long k, double seconds, std::uint64_t hash)
{
    char text[96];
    std::snprintf(text, sizeof text, LINE_FORMAT, kind, k, seconds, hash);
    return text;
}

// The same line written straight to `out`: nothing allocated per frame or chunk.
void put_line(std::FILE *out, const char *kind, long k, double seconds, std::uint64_t hash)
{
    std::fprintf(out, LINE_FORMAT, kind, k, seconds, hash);
}

// The instants of video frame k and of sound chunk k.
double frame_seconds(long k, int fps)
{
    return static_cast<double>(k) / fps;
}

double chunk_seconds(long k)
{
    return static_cast<double>(k) * MIX_CHUNK_MS / 1000.0;
}

} // namespace

std::uint64_t hash_screen(const BITMAP *screen)
{
    std::uint64_t h = FNV_OFFSET;
    const std::size_t row_bytes = static_cast<std::size_t>(screen->w) * sizeof(std::uint16_t);
    for (int y = 0; y < screen->h; ++y)
        h = fnv_words(h, screen->line[y], row_bytes);
    return h;
}

// Each sample is cast to unsigned and fed low byte first, then high byte, so the hash does not
// depend on the host's byte order.
std::uint64_t hash_sound(const std::int16_t *pcm, int frames)
{
    const std::size_t count = static_cast<std::size_t>(frames) * MIX_CHANNELS;
    std::uint64_t h = FNV_OFFSET;
    for (std::size_t i = 0; i < count; ++i) {
        const auto sample = static_cast<std::uint16_t>(pcm[i]);
        h = (h ^ (sample & 0xffu)) * FNV_PRIME;
        h = (h ^ (sample >> 8)) * FNV_PRIME;
    }
    return h;
}

std::string frame_line(long k, int fps, std::uint64_t hash)
{
    return line("frame", k, frame_seconds(k, fps), hash);
}

std::string chunk_line(long k, std::uint64_t hash)
{
    return line("chunk", k, chunk_seconds(k), hash);
}

// Both lambdas capture the same shared State, so every copy of the returned recorder shares one
// frame count, one chunk count and one last hash.
Recorder hash_recorder(std::FILE *out, int fps)
{
    struct State {
        long frames = 0;
        long chunks = 0;
        std::uint64_t last = 0;
    };
    auto state = std::make_shared<State>();
    Recorder r;
    r.frame = [out, fps, state](const BITMAP *screen, bool changed) {
        // Frame 0 is hashed even when marked unchanged, so last always holds a real picture's hash
        // before it is reused.
        if (changed || state->frames == 0)
            state->last = hash_screen(screen);
        const long k = state->frames++;
        put_line(out, "frame", k, frame_seconds(k, fps), state->last);
    };
    r.sound = [out, state](const std::int16_t *pcm, int frames) {
        const long k = state->chunks++;
        put_line(out, "chunk", k, chunk_seconds(k), hash_sound(pcm, frames));
    };
    return r;
}

} // namespace offline
