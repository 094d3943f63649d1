// One cycle of the show on the offline back end's virtual clock, compiled to
// WebAssembly: writes the same fingerprint list as `strikk-render --hashes`
// (to the file named by the last argument, or standard output; `--calm` first:
// as `strikk-render --calm --hashes`), so the two builds compare line by line.
// Runs where data.wee and patches.dat are.
#include "driver.h"
#include "hashes.h"
#include "offline.h"

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int FPS = 60;

} // namespace

// What the offline back end takes from Allegro's Unix system files, which
// this build leaves out: the program's name, and no resource files.
extern "C" {
void _unix_get_executable_name(char *output, int size)
{
    ustrzcpy(output, size, "/work/exact");
}

int _unix_find_resource(char *, const char *, int)
{
    return -1;
}
}

int main(int argc, char **argv)
{
    // the show's own start-up on the offline drivers, for one cycle
    if (start_up(1) != 0)
        return 1;
    const bool calm = argc > 1 && std::string(argv[1]) == "--calm";
    const char *file = argc > (calm ? 2 : 1) ? argv[argc - 1] : nullptr;
    std::FILE *out = file ? std::fopen(file, "w") : stdout;
    if (!out) {
        std::fprintf(stderr, "exact: cannot write %s: %s\n", file, std::strerror(errno));
        return 1;
    }

    // the cycle, recorded from its first instant
    offline::start_recording(FPS, offline::hash_recorder(out, FPS), calm);
    play_show();
    offline::stop_recording();
    if (std::fflush(out) != 0 || (out != stdout && std::fclose(out) != 0)) {
        std::fprintf(stderr, "exact: cannot write the list: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
