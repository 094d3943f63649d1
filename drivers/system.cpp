// The system driver for one thread, and the settings it pins.
#include "drivers.h"

namespace drivers {
namespace {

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

// Drops the pinned settings.
void unpin_settings()
{
    override_config_data(nullptr, 0);
}

} // namespace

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

} // namespace drivers
