// The digital sound driver: a writer thread mixes into the system's own sound
// stream where there is one (PulseAudio, PipeWire), which holds a lead of
// sound against stalls; elsewhere SDL's audio device pulls Allegro's mixer. A
// keeper thread stands in for a device that goes away.
#include "desktop.h"

#include "drivers.h"
#include "platform.h"
#include "watchdog.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

namespace desktop {
namespace {

using platform::now_ns;
using platform::sleep_until;

constexpr int DIGI_DESKTOP = AL_ID('S', 'D', 'L', 'D');

// samples per SDL audio buffer: about 12 ms
constexpr int AUDIO_BUFFER_FRAMES = 512;
// what the system's own stream holds ahead of the speaker: a loaded machine
// can hold up every thread of the program, the writer's among them, for
// 100-170 ms, and the server plays on from what it holds
constexpr int STREAM_LEAD_MS = 200;
// a stream that says it holds more than this is believed only this far for
// the pictures, which wait as long
constexpr std::int64_t MAX_PICTURE_DELAY_NS = 1'000'000'000;
constexpr std::int64_t CHUNK_NS = std::int64_t{MIX_CHUNK_FRAMES} * 1'000'000'000 / MIX_RATE;
// an output that takes sound further ahead of the wall clock than this, plus
// what a real device's clock could gain (DRIFT_ALLOWED of the time played),
// does not keep time itself (ALSA's null device): the callback then keeps it
// UNPACED_LEAD_NS ahead and no further
constexpr std::int64_t UNPACED_LEAD_NS = 30'000'000;
constexpr std::int64_t DRIFT_ALLOWED   = 1000;  // 1/1000: ten times a poor crystal's

// ---------------------------------------------------------------------------
// sound: SDL's device pulls Allegro's mixer

DIGI_DRIVER *mixer_base = nullptr;
// the playing device, or 0: opened and closed by the keeper's thread, read and
// closed by the main one at start and end
std::atomic<SDL_AudioDeviceID> audio_device{0};
std::array<std::int16_t, MIX_CHUNK_FRAMES * 2> chunk{};
int chunk_used = MIX_CHUNK_FRAMES;  // frames of `chunk` already handed out
std::int64_t audio_start = 0;       // when the device first asked for sound
std::int64_t audio_frames = 0;      // frames handed out since
bool audio_paced = false;           // the callback keeps time for the device
std::atomic<bool> mixer_ready{false};  // silence until Allegro's mixer is set up
std::atomic<bool> keeper_mixes{false}; // no device plays: the keeper mixes, the callback is silent
bool sdl_audio = false;                // SDL's audio started, for a device of its own

// the system's own stream, when it plays instead of SDL's device: opened and
// closed like `audio_device`, fed by the writer's thread
platform::SoundStream *stream = nullptr;
std::thread writer_thread;
std::atomic<bool> writing{false};      // the writer goes on
std::atomic<bool> stream_lost{false};  // the stream failed: the keeper takes over
std::atomic<std::int64_t> picture_delay{0};  // how long after a sound is mixed it is heard, in ns

// Holds back an output that takes sound faster than it plays it, so the
// sound keeps to the wall clock there too; a real device never waits here.
void keep_time(int frames)
{
    const std::int64_t now = now_ns();
    if (audio_frames == 0)
        audio_start = now;
    audio_frames += frames;
    const std::int64_t lead = audio_frames * 1'000'000'000 / MIX_RATE - (now - audio_start);
    if (!audio_paced && lead > UNPACED_LEAD_NS + (now - audio_start) / DRIFT_ALLOWED)
        audio_paced = true;
    if (audio_paced && lead > UNPACED_LEAD_NS)
        sleep_until(now + lead - UNPACED_LEAD_NS);
}

// SDL's audio thread: whole chunks from the mixer, handed out as the device asks.
void audio_callback(void *, Uint8 *buffer, int len)
{
    auto *out = reinterpret_cast<std::int16_t *>(buffer);
    int frames = len / static_cast<int>(2 * sizeof(std::int16_t));
    keep_time(frames);
    if (!mixer_ready.load(std::memory_order_acquire) || keeper_mixes.load(std::memory_order_acquire)) {
        std::fill_n(out, frames * 2, std::int16_t{0});
        return;
    }
    while (frames > 0) {
        if (chunk_used == MIX_CHUNK_FRAMES) {
            drivers::mix(chunk.data());
            chunk_used = 0;
        }
        const int n = std::min(frames, MIX_CHUNK_FRAMES - chunk_used);
        std::copy_n(chunk.data() + chunk_used * 2, n * 2, out);
        out += n * 2;
        chunk_used += n;
        frames -= n;
    }
    watchdog::sound_fed();
}

// The writer's thread: whole chunks from the mixer into the stream, which
// waits while it holds its whole lead. A chunk mixed now is heard once what
// the stream held before it has played: the pictures wait as long.
void write_stream()
{
    std::array<std::int16_t, MIX_CHUNK_FRAMES * 2> out{};
    while (writing.load(std::memory_order_acquire)) {
        if (mixer_ready.load(std::memory_order_acquire) && !keeper_mixes.load(std::memory_order_acquire))
            drivers::mix(out.data());
        else
            out.fill(0);
        if (!platform::write_sound(stream, out.data(), MIX_CHUNK_FRAMES)) {
            stream_lost.store(true, std::memory_order_release);
            return;
        }
        watchdog::sound_fed();
        const std::int64_t latency = platform::sound_latency_ns(stream);
        if (latency >= 0)
            picture_delay.store(std::clamp<std::int64_t>(latency - CHUNK_NS, 0, MAX_PICTURE_DELAY_NS),
                                std::memory_order_relaxed);
    }
}

// Opens the system's own stream and starts the writer: false when there is
// none, or no thread can be started.
bool open_stream()
{
    stream = platform::open_sound_stream(MIX_RATE, STREAM_LEAD_MS, MIX_CHUNK_FRAMES);
    if (!stream)
        return false;
    stream_lost.store(false);
    writing.store(true);
    try {
        writer_thread = std::thread(write_stream);
    } catch (const std::system_error &) {
        writing.store(false);
        platform::close_sound_stream(stream);
        stream = nullptr;
        return false;
    }
    return true;
}

// Stops the writer and closes the stream; what it holds is dropped.
void close_stream()
{
    writing.store(false, std::memory_order_release);
    if (writer_thread.joinable())
        writer_thread.join();
    platform::close_sound_stream(stream);
    stream = nullptr;
    picture_delay.store(0, std::memory_order_relaxed);
}

// Opens SDL's device for the system's default sound output and starts it
// pulling: 0 when there is none.
SDL_AudioDeviceID open_device()
{
    if (!sdl_audio)
        return 0;
    SDL_AudioSpec want{};
    want.freq = MIX_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = AUDIO_BUFFER_FRAMES;
    want.callback = audio_callback;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0)
        return 0;
    chunk_used = MIX_CHUNK_FRAMES;
    audio_frames = 0;
    audio_paced = false;
    // SDL writes silence unpaced while a device is paused, and an output that
    // never blocks (ALSA's null device) would take seconds of it in a moment:
    // the callback runs from the start and paces its silence too
    SDL_PauseAudioDevice(id, 0);
    return id;
}

// ---------------------------------------------------------------------------
// a sound device that goes away (a USB card pulled out, a sink removed, the
// sound server restarted) and comes back: while none plays, the keeper mixes
// on at the wall clock's pace and drops what it mixes, so the music and the
// effects stay at the show's current point, and tries the system's output
// again every second; the device that comes back plays from that point on

// how often a playing device is checked, and how often a new one is tried
constexpr std::int64_t DEVICE_CHECK_NS = 200'000'000;
constexpr std::int64_t DEVICE_RETRY_NS = 1'000'000'000;

std::thread keeper_thread;
std::mutex keeper_mutex;            // guards `keeping`
std::condition_variable keeper_wake;
bool keeping = false;

// Waits until `deadline` ns on the monotonic clock, or until the keeper is
// stopped; false once it is.
bool keeper_wait(std::int64_t deadline)
{
    std::unique_lock<std::mutex> lock(keeper_mutex);
    const std::int64_t left = deadline - now_ns();
    if (left > 0)
        keeper_wake.wait_for(lock, std::chrono::nanoseconds(left), [] { return !keeping; });
    return keeping;
}

// Opens the system's own stream, else SDL's device where SDL's audio started;
// false when neither plays.
bool open_output()
{
    if (open_stream())
        return true;
    audio_device = open_device();
    return audio_device != 0;
}

// An output plays: the stream, or SDL's device.
bool playing()
{
    return stream || audio_device != 0;
}

// The playing output is gone.
bool output_lost()
{
    if (stream)
        return stream_lost.load(std::memory_order_acquire);
    return SDL_GetAudioDeviceStatus(audio_device) == SDL_AUDIO_STOPPED;
}

// Closes whichever output plays.
void close_output()
{
    if (stream)
        close_stream();
    if (audio_device != 0)
        SDL_CloseAudioDevice(audio_device);
    audio_device = 0;
}

// The device is gone: it is closed, and the mixer goes on without it.
void lose_device()
{
    keeper_mixes.store(true, std::memory_order_release);
    close_output();
    std::fputs("strikk: the sound device went away; the show goes on without sound\n", stderr);
}

// Mixes and drops the sound of the time since `since` (ns) that `mixed`
// frames do not yet cover.
void mix_silently(std::int64_t since, std::int64_t &mixed)
{
    static std::array<std::int16_t, MIX_CHUNK_FRAMES * 2> dropped{};
    const std::int64_t due = (now_ns() - since) * MIX_RATE / 1'000'000'000;
    for (; mixed + MIX_CHUNK_FRAMES <= due; mixed += MIX_CHUNK_FRAMES) {
        drivers::mix(dropped.data());
        watchdog::sound_fed();
    }
}

// The keeper's thread: watches the device, and stands in for it while there is none.
void keep_sound()
{
    std::int64_t since = 0, mixed = 0, next_try = 0;
    for (;;) {
        // a playing device: looked at now and then
        if (playing()) {
            if (!keeper_wait(now_ns() + DEVICE_CHECK_NS))
                return;
            if (!output_lost())
                continue;
            lose_device();
            since = now_ns();
            mixed = 0;
            next_try = since + DEVICE_RETRY_NS;
        }

        // none: the mixer kept at the wall clock, a device tried every second
        mix_silently(since, mixed);
        if (now_ns() >= next_try) {
            if (open_output()) {
                mix_silently(since, mixed);
                keeper_mixes.store(false, std::memory_order_release);
                std::fputs("strikk: a sound device is back; the sound goes on\n", stderr);
                continue;
            }
            next_try = now_ns() + DEVICE_RETRY_NS;
        }
        if (!keeper_wait(since + (mixed + MIX_CHUNK_FRAMES) * 1'000'000'000 / MIX_RATE))
            return;
    }
}

// Starts the keeper; false when no thread can be started.
bool start_keeper()
{
    keeping = true;
    try {
        keeper_thread = std::thread(keep_sound);
    } catch (const std::system_error &) {
        keeping = false;
        return false;
    }
    return true;
}

// Stops the keeper and waits for it.
void stop_keeper()
{
    {
        std::lock_guard<std::mutex> lock(keeper_mutex);
        keeping = false;
    }
    keeper_wake.notify_all();
    if (keeper_thread.joinable())
        keeper_thread.join();
}

void digi_exit(int input);

// Ends SDL's audio, if it started.
void quit_sdl_audio()
{
    if (sdl_audio)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio = false;
}

// Opens the system's sound output (its own stream, else PipeWire, PulseAudio
// or ALSA as SDL finds it) and lets it take silence, then sets up Allegro's
// mixer behind it. SDL's audio starts only without the stream: a second
// connection of SDL's own to the same server would only stand by.
int digi_init(int input, int voices)
{
    if (input)
        return -1;
    mixer_ready.store(false, std::memory_order_release);
    keeper_mixes.store(false, std::memory_order_release);
    if (!open_stream()) {
        sdl_audio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        audio_device = open_device();
        if (audio_device == 0) {
            quit_sdl_audio();
            return -1;
        }
    }
    if (mixer_base->init(input, voices) != 0) {
        close_output();
        quit_sdl_audio();
        return -1;
    }
    digi_desktop.voices = mixer_base->voices;
    mixer_ready.store(true, std::memory_order_release);
    if (!start_keeper()) {
        digi_exit(input);
        return -1;
    }
    return 0;
}

// Stops the keeper, closes the output (its thread stops taking sound), then the mixer.
void digi_exit(int input)
{
    if (input || !mixer_ready.load())
        return;
    stop_keeper();
    mixer_ready.store(false, std::memory_order_release);
    close_output();
    mixer_base->exit(input);
    quit_sdl_audio();
}

} // namespace

std::int64_t sound_lead_ns()
{
    return picture_delay.load(std::memory_order_relaxed);
}

DIGI_DRIVER digi_desktop;

// The shared mixer driver with SDL's device behind it.
DIGI_DRIVER make_digi_driver()
{
    mixer_base = drivers::mixer_driver(DIGI_DESKTOP, "SDL sound", MIX_CHUNK_FRAMES, MIX_RATE);
    DIGI_DRIVER d = *mixer_base;
    d.init = digi_init;
    d.exit = digi_exit;
    return d;
}

} // namespace desktop
