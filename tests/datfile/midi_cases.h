// MIDI objects at the edges of what Allegro's player keeps: what the check
// decides for each, and how long the music lasts as the file means it.
// The check's test holds the decisions; the player's test measures that
// the player plays the accepted ones in time and not the refused ones.
#pragma once

#include "dat_writer.h"

#include <cstdint>
#include <vector>

namespace midi_cases {

using datw::Bytes;

inline constexpr std::uint32_t NO_TEMPO = 0xFFFFFFFF;
inline constexpr double DEFAULT_TEMPO_US = 500000;   // 120 beats a minute, the standard's default

// A MIDI variable-length number.
inline Bytes varlen(std::uint32_t v)
{
    Bytes out = {std::uint8_t(v & 0x7F)};
    while (v >>= 7)
        out.insert(out.begin(), std::uint8_t(0x80 | (v & 0x7F)));
    return out;
}

// A track: a tempo event (unless NO_TEMPO), one note held `ticks`, the end.
inline Bytes timed_track(std::uint32_t tempo, std::uint32_t ticks)
{
    Bytes t;
    if (tempo != NO_TEMPO)
        datw::append(t, Bytes{0x00, 0xFF, 0x51, 0x03, std::uint8_t(tempo >> 16), std::uint8_t(tempo >> 8),
                              std::uint8_t(tempo)});
    datw::append(t, Bytes{0x00, 0x90, 60, 100});
    datw::append(t, varlen(ticks));
    datw::append(t, Bytes{0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    return t;
}

struct Case {
    const char *name;
    std::uint32_t divisions;
    Bytes track;
    const char *refusal;   // words of the check's message; nullptr: accepted
    double seconds;        // how long the file means it to last; < 0: not played
};

// Seconds that `ticks` last at `tempo` microseconds per beat.
inline double seconds(std::uint32_t divisions, std::uint32_t tempo, std::uint32_t ticks)
{
    return double(ticks) / divisions * (tempo == NO_TEMPO ? DEFAULT_TEMPO_US : double(tempo)) / 1e6;
}

inline Case timed(const char *name, std::uint32_t divisions, std::uint32_t tempo, std::uint32_t ticks,
                  const char *refusal)
{
    return {name, divisions, timed_track(tempo, ticks), refusal, seconds(divisions, tempo, ticks)};
}

// SMPTE division: frames per second (negated, high byte) and ticks per frame.
inline Case smpte(const char *name, int fps, int ticks_per_frame, std::uint32_t ticks)
{
    const std::uint32_t division = (std::uint32_t(-fps) & 0xFF) << 8 | std::uint32_t(ticks_per_frame);
    return {name, division, timed_track(NO_TEMPO, ticks), "counts SMPTE frames",
            double(ticks) / (fps * ticks_per_frame)};
}

inline std::vector<Case> all()
{
    const Bytes no_end = [] { Bytes t = timed_track(500000, 96); t.resize(t.size() - 4); return t; }();
    const Bytes long_delta = {0x00, 0x90, 60, 100, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00};
    return {
        // tempi and divisions the player keeps
        timed("120 beats a minute", 96, 500000, 96 * 20, nullptr),
        timed("no tempo event", 480, NO_TEMPO, 480 * 20, nullptr),
        timed("slowest tempo", 96, 0xFFFFFF, 192, nullptr),
        timed("one millisecond a beat", 96, 1000, 96 * 10000, nullptr),
        timed("one millisecond a beat at 1193 ticks", 1193, 1000, 1193 * 10000, nullptr),
        timed("finest division", 32767, 500000, 32767 * 20, nullptr),
        timed("largest delta time at the slowest tempo", 96, 0xFFFFFF, 0x0FFFFFFF, nullptr),

        // what it cannot keep
        smpte("SMPTE 30 frames of 80 ticks", 30, 80, 24000),
        smpte("SMPTE 25 frames of 40 ticks", 25, 40, 10000),
        timed("tempo of 0", 96, 0, 96 * 20, "tempo of 0 at byte 1"),
        timed("tempo under a millisecond", 96, 999, 96 * 10000,
              "tempo of 999 microseconds per beat at byte 1 is faster than the player keeps at 96 ticks"),
        timed("one millisecond a beat at 1194 ticks", 1194, 1000, 1194 * 10000, "faster than the player keeps"),
        {"track without its end", 96, no_end, "MIDI track 0: ends without an end-of-track event", -1},
        {"delta time of five bytes", 96, long_delta, "delta time at byte 4 is longer than 4 bytes", -1},
    };
}

} // namespace midi_cases
