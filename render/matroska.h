// The stream strikk-render hands to its encoder: Matroska, written as it is
// played, so every picture and chunk of sound carries its own timestamp and a
// picture that did not change need not be sent at all. Each picture or chunk
// is a cluster of its own, so no size ever has to be written after the fact.
//
//   track 1: raw pictures, 24-bit BGR top-down (Video for Windows mode, the
//            form ffmpeg's demuxer reads losslessly), a default duration of one frame
//   track 2: interleaved signed 16-bit little-endian PCM
// Timestamps are in milliseconds, as in the master ffmpeg writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace matroska {

inline constexpr int VIDEO_TRACK = 1;
inline constexpr int SOUND_TRACK = 2;

struct Format {
    int width = 640;
    int height = 480;
    int fps = 60;
    int sample_rate = 44100;
    int channels = 2;
};

// The EBML header, the segment (its size left open) and both tracks.
std::vector<unsigned char> header(const Format &format);

// Everything of one block that comes before its `size` bytes of payload.
std::vector<unsigned char> block_head(int track, std::uint64_t ms, std::size_t size);

// Instant of video frame k at `fps`, in whole milliseconds, rounded as ffmpeg rounds.
std::uint64_t frame_ms(long k, int fps);

} // namespace matroska
