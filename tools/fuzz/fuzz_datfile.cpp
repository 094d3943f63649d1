// libFuzzer target: the program's load path on each input. The input is
// held as the program holds data.wee, checked, and for every input the check
// passes, Allegro's loader and the catalogue check run on the same bytes. An
// input the check passes but the loader cannot load is a fault too.
#include "catalogue.h"
#include "datimage.h"

#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Allegro without drivers, 16 bpp loading.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    install_allegro(SYSTEM_NONE, &errno, std::atexit);
    set_color_depth(16);
    return 0;
}

// One input: refused, or loaded in full.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    DatafileImage image;
    if (image.assign(bytes, size))
        std::abort();
    if (image.check())
        return 0;
    DATAFILE *d = image.load();
    if (!d) {
        std::fprintf(stderr, "check passed but the loader failed\n");
        std::abort();
    }
    (void)check_catalogue(d);
    unload_datafile(d);
    return 0;
}
