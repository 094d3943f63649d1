// The offline drivers and the virtual clock behind them.
#include "offline.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <unistd.h>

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
    Recorder recorder;
};

Clock clock_state;
std::array<std::int16_t, MIX_CHUNK_FRAMES * MIX_CHANNELS> mix_buffer{};
bool mixer_running = false;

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

// The screen as it stands, as the next video frame.
void take_frame()
{
    Clock &c = clock_state;
    const bool changed = c.screen_updates != c.updates_at_last_frame;
    c.updates_at_last_frame = c.screen_updates;
    if (c.recorder.frame)
        c.recorder.frame(screen, changed);
    ++c.frames;
}

// The next chunk of sound from Allegro's mixer.
void mix_chunk()
{
    Clock &c = clock_state;
    if (mixer_running) {
        const double start = cpu_seconds();
        _mix_some_samples(reinterpret_cast<uintptr_t>(mix_buffer.data()), 0, TRUE);
        c.mix_seconds += cpu_seconds() - start;
    } else {
        mix_buffer.fill(0);
    }
    if (c.recorder.sound)
        c.recorder.sound(mix_buffer.data(), MIX_CHUNK_FRAMES);
    ++c.chunks;
}

// ---------------------------------------------------------------------------
// the timer driver: Allegro keeps its own queue, we tick it

int timer_init()
{
    return 0;
}

void timer_exit()
{
}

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

TIMER_DRIVER make_timer_driver()
{
    TIMER_DRIVER d{};
    d.id = TIMER_OFFLINE;
    d.name = d.desc = d.ascii_name = "Virtual clock";
    d.init = timer_init;
    d.exit = timer_exit;
    d.rest = timer_rest;
    return d;
}

TIMER_DRIVER timer_driver_offline = make_timer_driver();

// ---------------------------------------------------------------------------
// the digital sound driver: Allegro's mixer, pulled by the clock

int digi_detect(int input)
{
    return input ? FALSE : TRUE;
}

int digi_init(int input, int voices);
void digi_exit(int input);

DIGI_DRIVER make_digi_driver()
{
    DIGI_DRIVER d{};
    d.id = DIGI_OFFLINE;
    d.name = d.desc = d.ascii_name = "Offline mixer";
    d.max_voices = MIXER_MAX_SFX;
    d.def_voices = MIXER_DEF_SFX;
    d.detect = digi_detect;
    d.init = digi_init;
    d.exit = digi_exit;
    d.init_voice = _mixer_init_voice;
    d.release_voice = _mixer_release_voice;
    d.start_voice = _mixer_start_voice;
    d.stop_voice = _mixer_stop_voice;
    d.loop_voice = _mixer_loop_voice;
    d.get_position = _mixer_get_position;
    d.set_position = _mixer_set_position;
    d.get_volume = _mixer_get_volume;
    d.set_volume = _mixer_set_volume;
    d.ramp_volume = _mixer_ramp_volume;
    d.stop_volume_ramp = _mixer_stop_volume_ramp;
    d.get_frequency = _mixer_get_frequency;
    d.set_frequency = _mixer_set_frequency;
    d.sweep_frequency = _mixer_sweep_frequency;
    d.stop_frequency_sweep = _mixer_stop_frequency_sweep;
    d.get_pan = _mixer_get_pan;
    d.set_pan = _mixer_set_pan;
    d.sweep_pan = _mixer_sweep_pan;
    d.stop_pan_sweep = _mixer_stop_pan_sweep;
    d.set_echo = _mixer_set_echo;
    d.set_tremolo = _mixer_set_tremolo;
    d.set_vibrato = _mixer_set_vibrato;
    return d;
}

DIGI_DRIVER digi_driver_offline = make_digi_driver();

int digi_init(int input, int voices)
{
    if (input)
        return -1;
    digi_driver_offline.voices = voices;
    if (_mixer_init(MIX_CHUNK_FRAMES * MIX_CHANNELS, MIX_RATE, TRUE, TRUE, &digi_driver_offline.voices) != 0)
        return -1;
    mixer_running = true;
    return 0;
}

void digi_exit(int input)
{
    if (input || !mixer_running)
        return;
    mixer_running = false;
    _mixer_exit();
}

// ---------------------------------------------------------------------------
// the graphics driver: a memory bitmap whose blits onto it cost virtual time

GFX_VTABLE screen_vtable;
GFX_VTABLE *memory_vtable = nullptr;

// Counts one update of the screen and lets its modelled cost pass.
void screen_updated()
{
    ++clock_state.screen_updates;
    advance_us(SCREEN_UPDATE_US);
}

void screen_blit_from_memory(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    memory_vtable->blit_from_memory(src, dst, sx, sy, dx, dy, w, h);
    screen_updated();
}

void screen_blit_to_self(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    memory_vtable->blit_to_self(src, dst, sx, sy, dx, dy, w, h);
    screen_updated();
}

void screen_stretch(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh,
                    int masked)
{
    memory_vtable->do_stretch_blit(src, dst, sx, sy, sw, sh, dx, dy, dw, dh, masked);
    screen_updated();
}

GFX_DRIVER make_gfx_driver();
GFX_DRIVER gfx_driver_offline = make_gfx_driver();

BITMAP *gfx_init(int w, int h, int v_w, int v_h, int color_depth)
{
    if (color_depth != 16 || (v_w && v_w != w) || (v_h && v_h != h)) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "the offline screen is 16 bits per pixel, no virtual screen");
        return nullptr;
    }
    // the pixel layout of a 16-bit X display, so colours match a live run
    _rgb_r_shift_16 = 11;
    _rgb_g_shift_16 = 5;
    _rgb_b_shift_16 = 0;

    BITMAP *bmp = create_bitmap_ex(color_depth, w, h);
    if (!bmp)
        return nullptr;
    memory_vtable = bmp->vtable;
    screen_vtable = *memory_vtable;
    screen_vtable.blit_from_memory = screen_blit_from_memory;
    screen_vtable.blit_to_self = screen_blit_to_self;
    if (memory_vtable->do_stretch_blit)
        screen_vtable.do_stretch_blit = screen_stretch;
    bmp->vtable = &screen_vtable;
    gfx_driver_offline.w = w;
    gfx_driver_offline.h = h;
    return bmp;
}

// Allegro destroys the screen itself after this; it only needs its own methods back.
void gfx_exit(BITMAP *bmp)
{
    if (bmp)
        bmp->vtable = memory_vtable;
}

void gfx_vsync()
{
}

void gfx_set_palette(const RGB *, int, int, int)
{
}

GFX_DRIVER make_gfx_driver()
{
    GFX_DRIVER d{};
    d.id = GFX_OFFLINE;
    d.name = d.desc = d.ascii_name = "Offline screen";
    d.init = gfx_init;
    d.exit = gfx_exit;
    d.vsync = gfx_vsync;
    d.set_palette = gfx_set_palette;
    d.linear = TRUE;
    d.windowed = TRUE;
    return d;
}

// ---------------------------------------------------------------------------
// the system driver: no threads, so the mutexes need not lock

int mutex_token;

void *create_mutex()
{
    return &mutex_token;
}

void no_mutex(void *)
{
}

_DRIVER_INFO timer_list[] = {{TIMER_OFFLINE, &timer_driver_offline, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO digi_list[]  = {{DIGI_OFFLINE, &digi_driver_offline, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO midi_list[]  = {{MIDI_DIGMID, &midi_digmid, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO gfx_list[]   = {{GFX_OFFLINE, &gfx_driver_offline, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO no_list[]    = {{0, nullptr, 0}};

_DRIVER_INFO *timer_drivers() { return timer_list; }
_DRIVER_INFO *digi_drivers() { return digi_list; }
_DRIVER_INFO *midi_drivers() { return midi_list; }
_DRIVER_INFO *gfx_drivers() { return gfx_list; }
_DRIVER_INFO *no_drivers() { return no_list; }

// Settings that would make one render differ from the next are pinned: an
// empty value gives Allegro's default whatever the user's allegro.cfg says.
// [sound] comes last: Allegro misses keys of the main config in any other
// section of an override that is followed by a further section.
std::string pinned_settings()
{
    std::string text =
        "[graphics]\n"
        "gfx_card =\ngfx_cardw =\n"
        "[sound]\n"
        "digi_card =\nmidi_card =\ndigi_voices =\nmidi_voices =\nquality =\n"
        "sound_freq =\nsound_bits =\nsound_stereo =\ndigi_volume =\nmidi_volume =\n";
    // the instruments beside data.wee, by absolute path (a relative one loads nothing)
    if (char *cwd = getcwd(nullptr, 0)) {
        const std::string patches = std::string(cwd) + "/patches.dat";
        std::free(cwd);
        if (access(patches.c_str(), R_OK) == 0)
            text += "patches = " + patches + "\n";
    }
    return text;
}

int system_init()
{
    static std::string settings;
    settings = pinned_settings();
    override_config_data(settings.data(), static_cast<int>(settings.size()));
    clock_state = Clock{};
    return 0;
}

void system_exit()
{
    override_config_data(nullptr, 0);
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
    SYSTEM_DRIVER d{};
    d.id = SYSTEM_OFFLINE;
    d.name = d.desc = d.ascii_name = "Offline";
    d.init = system_init;
    d.exit = system_exit;
    d.get_executable_name = _unix_get_executable_name;
    d.find_resource = _unix_find_resource;
    d.message = system_message;
    d.yield_timeslice = system_yield;
    d.create_mutex = create_mutex;
    d.destroy_mutex = no_mutex;
    d.lock_mutex = no_mutex;
    d.unlock_mutex = no_mutex;
    d.gfx_drivers = gfx_drivers;
    d.digi_drivers = digi_drivers;
    d.midi_drivers = midi_drivers;
    d.keyboard_drivers = no_drivers;
    d.mouse_drivers = no_drivers;
    d.joystick_drivers = no_drivers;
    d.timer_drivers = timer_drivers;
    return d;
}

SYSTEM_DRIVER system_offline = make_system_driver();

} // namespace

void start_recording(int fps, Recorder recorder)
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
}

void stop_recording()
{
    clock_state.recording = false;
    clock_state.recorder = Recorder{};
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
    return Stats{c.now, c.screen_updates, c.frames, c.chunks, c.mix_seconds};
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
