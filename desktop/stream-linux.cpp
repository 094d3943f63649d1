// The sound stream of the system's own on Linux: a PulseAudio stream (PipeWire
// serves the same protocol) that holds a lead of sound ahead of the speaker,
// and says how long until what was handed to it is heard.
#include "platform.h"

#include <pulse/simple.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <string_view>

namespace desktop::platform {

struct SoundStream {
    pa_simple *pulse = nullptr;
};

namespace {

constexpr const char *CLIENT_NAME = "strikk";
constexpr const char *STREAM_NAME = "the show";
// 16-bit stereo
constexpr std::uint32_t FRAME_BYTES = 2 * sizeof(std::int16_t);

// PulseAudio is taken unless SDL is told to use another output
// (SDL_AUDIODRIVER=alsa, dummy, ...): the user's and the tests' choice stays.
bool pulse_allowed()
{
    const char *drivers = std::getenv("SDL_AUDIODRIVER");
    if (!drivers || !*drivers)
        return true;
    std::string_view rest(drivers);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view name = rest.substr(0, comma);
        if (name == "pulseaudio" || name == "pipewire")
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

SoundStream *open_sound_stream(int rate, int lead_ms, int chunk_frames)
{
    if (!pulse_allowed())
        return nullptr;
    const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate), 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(rate) * lead_ms / 1000 * FRAME_BYTES;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(chunk_frames) * FRAME_BYTES;
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple *pulse = pa_simple_new(nullptr, CLIENT_NAME, PA_STREAM_PLAYBACK, nullptr, STREAM_NAME, &format,
                                     nullptr, &attr, &error);
    if (!pulse)
        return nullptr;
    auto *s = new (std::nothrow) SoundStream{pulse};
    if (!s)
        pa_simple_free(pulse);
    return s;
}

bool write_sound(SoundStream *s, const std::int16_t *frames, int count)
{
    int error = 0;
    return pa_simple_write(s->pulse, frames, std::size_t{FRAME_BYTES} * static_cast<std::size_t>(count), &error) == 0;
}

std::int64_t sound_latency_ns(SoundStream *s)
{
    int error = 0;
    const pa_usec_t us = pa_simple_get_latency(s->pulse, &error);
    if (us == static_cast<pa_usec_t>(-1))
        return -1;
    return static_cast<std::int64_t>(us) * 1000;
}

void close_sound_stream(SoundStream *s)
{
    if (!s)
        return;
    pa_simple_free(s->pulse);
    delete s;
}

} // namespace desktop::platform
