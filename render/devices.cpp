// Allegro drivers without a device: the mixer, the memory screen, a timer
// ticked from outside, one thread.
#include "devices.h"

#include <algorithm>
#include <vector>

namespace devices {
namespace {

// ---------------------------------------------------------------------------
// digital sound

DIGI_DRIVER the_mixer;
int mixer_chunk_frames = 0;
int mixer_rate = 0;
bool mixer_on = false;

// Output only; always there.
int digi_detect(int input)
{
    return input ? FALSE : TRUE;
}

// Allegro's mixer at the chosen chunk size and rate, 16-bit stereo.
int digi_init(int input, int voices)
{
    if (input)
        return -1;
    the_mixer.voices = voices;
    if (_mixer_init(mixer_chunk_frames * 2, mixer_rate, TRUE, TRUE, &the_mixer.voices) != 0)
        return -1;
    mixer_on = true;
    return 0;
}

// Stops the mixer.
void digi_exit(int input)
{
    if (input || !mixer_on)
        return;
    mixer_on = false;
    _mixer_exit();
}

// ---------------------------------------------------------------------------
// the screen

GFX_VTABLE screen_vtable;
GFX_VTABLE *memory_vtable = nullptr;
void (*screen_updated)() = nullptr;
GFX_DRIVER the_screen;

// The memory bitmap's own blits and stretch onto the screen, each reported as an update.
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

// The screen: a 16-bit memory bitmap whose vtable reports updates.
BITMAP *gfx_init(int w, int h, int v_w, int v_h, int color_depth)
{
    if (color_depth != 16 || (v_w && v_w != w) || (v_h && v_h != h)) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "the screen is 16 bits per pixel, no virtual screen");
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
    the_screen.w = w;
    the_screen.h = h;
    return bmp;
}

// Allegro destroys the screen itself after this; it only needs its own methods back.
void gfx_exit(BITMAP *bmp)
{
    if (bmp)
        bmp->vtable = memory_vtable;
}

// No display to wait for.
void gfx_vsync()
{
}

// 16 bits per pixel: no palette.
void gfx_set_palette(const RGB *, int, int, int)
{
}

// ---------------------------------------------------------------------------
// one thread

int mutex_token;

// One thread: every mutex is the same token, and locking does nothing.
void *create_mutex()
{
    return &mutex_token;
}

void no_mutex(void *)
{
}

_DRIVER_INFO no_list[] = {{0, nullptr, 0}};

// the lists the system driver hands Allegro: the back end's drivers, DIGMID for the music
_DRIVER_INFO timer_list[] = {{0, nullptr, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO digi_list[]  = {{0, nullptr, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO midi_list[]  = {{MIDI_DIGMID, &midi_digmid, TRUE}, {0, nullptr, 0}};
_DRIVER_INFO gfx_list[]   = {{0, nullptr, TRUE}, {0, nullptr, 0}};

_DRIVER_INFO *timer_drivers() { return timer_list; }
_DRIVER_INFO *digi_drivers() { return digi_list; }
_DRIVER_INFO *midi_drivers() { return midi_list; }
_DRIVER_INFO *gfx_drivers() { return gfx_list; }

// ---------------------------------------------------------------------------
// the timer: Allegro keeps its own queue, the back end's clock ticks it

TIMER_DRIVER the_timer;

// Drops the pinned settings.
void unpin_settings()
{
    override_config_data(nullptr, 0);
}

// Nothing to start or stop: the back end's clock runs by itself.
int timer_init()
{
    return 0;
}

void timer_exit()
{
}

} // namespace

DIGI_DRIVER *mixer_driver(int id, const char *name, int chunk_frames, int rate)
{
    if (the_mixer.id != 0)
        return &the_mixer;
    mixer_chunk_frames = chunk_frames;
    mixer_rate = rate;
    DIGI_DRIVER &d = the_mixer;
    d.id = id;
    d.name = d.desc = d.ascii_name = name;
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
    return &d;
}

bool mixer_running()
{
    return mixer_on;
}

void mix(std::int16_t *out)
{
    if (mixer_on)
        _mix_some_samples(reinterpret_cast<uintptr_t>(out), 0, TRUE);
    else
        std::fill(out, out + mixer_chunk_frames * 2, std::int16_t{0});
}

GFX_DRIVER *screen_driver(int id, const char *name, void (*updated)())
{
    if (the_screen.id != 0)
        return &the_screen;
    screen_updated = updated;
    GFX_DRIVER &d = the_screen;
    d.id = id;
    d.name = d.desc = d.ascii_name = name;
    d.init = gfx_init;
    d.exit = gfx_exit;
    d.vsync = gfx_vsync;
    d.set_palette = gfx_set_palette;
    d.linear = TRUE;
    d.windowed = TRUE;
    return &d;
}

TIMER_DRIVER *clock_timer_driver(int id, const char *name, void (*rest)(unsigned int, void (*)()))
{
    if (the_timer.id != 0)
        return &the_timer;
    TIMER_DRIVER &d = the_timer;
    d.id = id;
    d.name = d.desc = d.ascii_name = name;
    d.init = timer_init;
    d.exit = timer_exit;
    d.rest = rest;
    return &d;
}

SYSTEM_DRIVER make_system_driver(int id, const char *name, TIMER_DRIVER *timer, DIGI_DRIVER *digi, GFX_DRIVER *gfx)
{
    timer_list[0].id = timer->id;
    timer_list[0].driver = timer;
    digi_list[0].id = digi->id;
    digi_list[0].driver = digi;
    gfx_list[0].id = gfx->id;
    gfx_list[0].driver = gfx;

    SYSTEM_DRIVER d{};
    d.id = id;
    d.name = d.desc = d.ascii_name = name;
    d.exit = unpin_settings;
    d.create_mutex = create_mutex;
    d.destroy_mutex = no_mutex;
    d.lock_mutex = no_mutex;
    d.unlock_mutex = no_mutex;
    d.timer_drivers = timer_drivers;
    d.digi_drivers = digi_drivers;
    d.midi_drivers = midi_drivers;
    d.gfx_drivers = gfx_drivers;
    d.keyboard_drivers = no_drivers;
    d.mouse_drivers = no_drivers;
    d.joystick_drivers = no_drivers;
    return d;
}

// [sound] comes last: Allegro misses keys of the main config in any other
// section of an override that is followed by a further section.
void pin_settings(const std::string &patches)
{
    static std::string text;
    text =
        "[graphics]\n"
        "gfx_card =\ngfx_cardw =\n"
        "[sound]\n"
        "digi_card =\nmidi_card =\ndigi_voices =\nmidi_voices =\nquality =\n"
        "sound_freq =\nsound_bits =\nsound_stereo =\ndigi_volume =\nmidi_volume =\n";
    if (!patches.empty())
        text += "patches = " + patches + "\n";
    override_config_data(text.data(), static_cast<int>(text.size()));
}

_DRIVER_INFO *no_drivers()
{
    return no_list;
}

} // namespace devices
