// The digital sound driver on Allegro's own mixer, pulled a chunk at a time.
#include "drivers.h"

#include <algorithm>

namespace drivers {
namespace {

// One driver per program: a nonzero id marks it as already set up, and mixer_driver then hands it
// back unchanged.
DIGI_DRIVER the_mixer;
int mixer_chunk_frames = 0;
int mixer_rate = 0;
// Set only once _mixer_init succeeds; mix and digi_exit go by it, so a failed init leaves mix
// writing silence.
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
    // The buffer size is chunk_frames * 2 values, one pair a stereo frame; 512 frames give 1024.
    // The voice count goes by pointer, so whatever the mixer settles on lands in the_mixer.voices.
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

} // namespace

DIGI_DRIVER *mixer_driver(int id, const char *name, int chunk_frames, int rate)
{
    // A later call keeps the first call's chunk size, rate and name and ignores its arguments.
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
    // The output address is handed over as an integer with segment 0; the silent path writes the
    // same chunk_frames * 2 values.
    if (mixer_on)
        _mix_some_samples(reinterpret_cast<uintptr_t>(out), 0, TRUE);
    else
        std::fill(out, out + mixer_chunk_frames * 2, std::int16_t{0});
}

} // namespace drivers
