// Allegro's WaveOut sound driver, left out of the program: it hands the mixer
// its buffer address as a 32-bit `unsigned long` and so writes through a
// truncated pointer on Win64. Defining the hook Allegro lists it through
// keeps its object file (wsndwo.c) from being linked at all; the entries
// listed in its place never detect, so autodetection ends at DirectSound.
#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <cstdlib>

namespace {

// A device that is never there.
int never_detected(int)
{
    return FALSE;
}

// Never reached, since never_detected is asked first.
int never_started(int, int)
{
    return -1;
}

// Nothing to shut.
void nothing_to_shut(int) {}

} // namespace

extern "C" {

// The entry Allegro lists for WaveOut device `num`, freed by Allegro with the list.
DIGI_DRIVER *_get_woalmix_driver(int num)
{
    auto *driver = static_cast<DIGI_DRIVER *>(std::calloc(1, sizeof(DIGI_DRIVER)));
    if (!driver)
        return nullptr;
    driver->id = DIGI_WAVOUTID(num);
    driver->name = driver->desc = driver->ascii_name = "WaveOut (left out)";
    driver->detect = never_detected;
    driver->init = never_started;
    driver->exit = nothing_to_shut;
    return driver;
}

} // extern "C"
