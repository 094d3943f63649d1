// The offline drivers and the virtual clock behind them.
#include "offline.h"

#include "calm.h"
#include "drivers.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace offline {
namespace {

constexpr int SYSTEM_OFFLINE = AL_ID('O', 'F', 'F', 'S');
constexpr int TIMER_OFFLINE  = AL_ID('O', 'F', 'F', 'T');
constexpr int DIGI_OFFLINE   = AL_ID('O', 'F', 'F', 'D');
constexpr int GFX_OFFLINE    = AL_ID('O', 'F', 'F', 'G');

constexpr std::uint64_t US_PER_MS    = 1000;
constexpr std::uint64_t US_PER_CHUNK = MIX_CHUNK_MS * US_PER_MS;
constexpr std::uint64_t NEVER        = std::numeric_limits<std::uint64_t>::max();

// ---------------------------------------------------------------------------
// the clock

struct Clock {
    std::uint64_t now = 0;           // virtual microseconds since allegro_init
    std::uint64_t ticks = 0;         // milliseconds handed to Allegro's timer queue
    bool advancing = false;          // a callback must not move time again

    bool recording = false;
    int fps = 60;
    std::uint64_t origin = 0;        // instant of frame 0 and of the first chunk
    long frames = 0;                 // frames recorded
    long chunks = 0;                 // chunks mixed
    long screen_updates = 0;
    long updates_at_last_frame = -1;  // screen_updates when the last frame was taken
    double mix_seconds = 0;
    long calm_held = 0;
    Recorder recorder;
    std::unique_ptr<calm::Filter> calm;  // the calm presentation, when chosen
    std::vector<std::uint16_t> calm_screen;  // ... the screen as of its last update
    BITMAP *calm_picture = nullptr;      // ... and the picture it shows
};

Clock clock_state;
std::array<std::int16_t, MIX_CHUNK_FRAMES * MIX_CHANNELS> mix_buffer{};

// instant of video frame k
std::uint64_t frame_instant(long k)
{
    return clock_state.origin +
           static_cast<std::uint64_t>(k) * 1000000u / static_cast<std::uint64_t>(clock_state.fps);
}

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// One virtual millisecond for Allegro's timer queue: inc_timer, the MIDI player.
void tick()
{
    ++clock_state.ticks;
    _handle_timer_tick(MSEC_TO_TIMER(1));
}

// The screen as it stands, as the next video frame; in the calm
// presentation, what the filter shows at the frame's instant of the screen as
// of its last update (drawing onto it in between is seen at the next, as live).
void take_frame()
{
    Clock &c = clock_state;
    bool changed = c.screen_updates != c.updates_at_last_frame;
    c.updates_at_last_frame = c.screen_updates;
    const BITMAP *picture = screen;
    if (c.calm && c.calm_picture) {
        if (changed || c.frames == 0) {
            const auto *rows = reinterpret_cast<const std::uint16_t *>(screen->line[0]);
            c.calm_screen.assign(rows, rows + c.calm_screen.size());
        }
        const std::uint16_t *shown = c.calm->show(c.calm_screen.data(), static_cast<std::int64_t>(c.now - c.origin));
        if (c.calm->changed())
            std::copy_n(shown, calm::PICTURE_W * calm::PICTURE_H, reinterpret_cast<std::uint16_t *>(c.calm_picture->line[0]));
        changed = c.calm->changed() || c.frames == 0;
        picture = c.calm_picture;
    }
    if (c.recorder.frame)
        c.recorder.frame(picture, changed);
    ++c.frames;
}

// The next chunk of sound from Allegro's mixer.
void mix_chunk()
{
    Clock &c = clock_state;
    const double start = cpu_seconds();
    drivers::mix(mix_buffer.data());
    if (drivers::mixer_running())
        c.mix_seconds += cpu_seconds() - start;
    if (c.recorder.sound)
        c.recorder.sound(mix_buffer.data(), MIX_CHUNK_FRAMES);
    ++c.chunks;
}

// ---------------------------------------------------------------------------
// the timer driver: Allegro keeps its own queue, we tick it

// rest(ms): ms virtual milliseconds, the callback after each one when given.
void timer_rest(unsigned int ms, void (*callback)())
{
    if (!callback) {
        advance_us(ms * US_PER_MS);
        return;
    }
    for (unsigned int i = 0; i < ms; ++i) {
        advance_us(US_PER_MS);
        callback();
    }
}

TIMER_DRIVER *const timer_driver_offline = drivers::clock_timer_driver(TIMER_OFFLINE, "Virtual clock", timer_rest);

// ---------------------------------------------------------------------------
// sound and screen: Allegro's mixer pulled by the clock, and a memory bitmap
// whose updates cost virtual time

// Counts one update of the screen and lets its modelled cost pass.
void screen_updated()
{
    ++clock_state.screen_updates;
    advance_us(SCREEN_UPDATE_US);
}

DIGI_DRIVER *const digi_driver_offline = drivers::mixer_driver(DIGI_OFFLINE, "Offline mixer", MIX_CHUNK_FRAMES, MIX_RATE);
GFX_DRIVER *const gfx_driver_offline = drivers::screen_driver(GFX_OFFLINE, "Offline screen", screen_updated);

// ---------------------------------------------------------------------------
// the system driver: no threads

// The instruments beside data.wee, by absolute path (a relative one loads
// nothing); empty when there are none there.
std::string patches_here()
{
    std::string patches;
    if (char *cwd = getcwd(nullptr, 0)) {
        patches = std::string(cwd) + "/patches.dat";
        std::free(cwd);
        if (access(patches.c_str(), R_OK) != 0)
            patches.clear();
    }
    return patches;
}

int system_init()
{
    drivers::pin_settings(patches_here());
    clock_state = Clock{};
    return 0;
}

// rest(0) yields; nothing else runs here to yield to
void system_yield()
{
}

void system_message(const char *msg)
{
    std::fputs(msg, stderr);
}

SYSTEM_DRIVER make_system_driver()
{
    SYSTEM_DRIVER d = drivers::make_system_driver(SYSTEM_OFFLINE, "Offline", timer_driver_offline,
                                                  digi_driver_offline, gfx_driver_offline);
    d.init = system_init;
    d.get_executable_name = _unix_get_executable_name;
    d.find_resource = _unix_find_resource;
    d.message = system_message;
    d.yield_timeslice = system_yield;
    return d;
}

SYSTEM_DRIVER system_offline = make_system_driver();

} // namespace

void start_recording(int fps, Recorder recorder, bool calm)
{
    Clock &c = clock_state;
    // frame 0 and the first chunk begin on a whole millisecond
    if (c.now % US_PER_MS != 0)
        advance_us(US_PER_MS - c.now % US_PER_MS);
    c.recording = true;
    c.fps = fps;
    c.origin = c.now;
    c.frames = 0;
    c.chunks = 0;
    c.updates_at_last_frame = -1;
    c.mix_seconds = 0;
    c.recorder = std::move(recorder);
    // the calm picture: a 16-bit bitmap whose rows follow each other, as the filter's do
    c.calm.reset();
    if (calm && screen && screen->w == calm::PICTURE_W && screen->h == calm::PICTURE_H) {
        if (!c.calm_picture)
            c.calm_picture = create_bitmap_ex(16, calm::PICTURE_W, calm::PICTURE_H);
        if (c.calm_picture) {
            c.calm = std::make_unique<calm::Filter>();
            c.calm_screen.assign(static_cast<std::size_t>(calm::PICTURE_W) * calm::PICTURE_H, 0);
        }
    }
}

void stop_recording()
{
    clock_state.recording = false;
    clock_state.recorder = Recorder{};
    if (clock_state.calm)
        clock_state.calm_held = clock_state.calm->held();
    clock_state.calm.reset();
}

void advance_us(std::uint64_t us)
{
    Clock &c = clock_state;
    if (c.advancing)
        return;
    c.advancing = true;
    const std::uint64_t target = c.now + us;
    for (;;) {
        // the earliest event due: a tick when the clock reaches its instant,
        // a frame or a chunk when the clock leaves theirs
        const std::uint64_t next_tick = (c.ticks + 1) * US_PER_MS;
        const std::uint64_t next_frame = c.recording ? frame_instant(c.frames) : NEVER;
        const std::uint64_t next_chunk = c.recording ? c.origin + static_cast<std::uint64_t>(c.chunks) * US_PER_CHUNK
                                                     : NEVER;
        const std::uint64_t leave = std::min(next_frame, next_chunk);
        if (next_tick <= target && next_tick <= leave) {
            c.now = next_tick;
            tick();
        } else if (leave < target) {
            c.now = leave;
            if (next_frame == leave)
                take_frame();
            else
                mix_chunk();
        } else {
            break;
        }
    }
    c.now = target;
    c.advancing = false;
}

Stats stats()
{
    const Clock &c = clock_state;
    return Stats{c.now, c.screen_updates, c.frames, c.chunks, c.mix_seconds,
                 c.calm ? c.calm->held() : c.calm_held};
}

} // namespace offline

// Allegro looks its system drivers up here; ours comes first, so allegro_init
// picks it. The library reaches this list through its GOT, so the
// executable's copy wins over the library's own.
extern "C" {
_DRIVER_INFO _system_driver_list[] = {
    {offline::SYSTEM_OFFLINE, &offline::system_offline, TRUE},
    {SYSTEM_NONE, &system_none, FALSE},
    {0, nullptr, 0},
};
}
