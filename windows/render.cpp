// strikk-render.exe: the offline back end on Windows, fingerprints only (the
// video encoder drives ffmpeg through POSIX pipes and stays on Linux). Plays
// N cycles of the show on the virtual clock, as `strikk-render --cycles N
// --hashes FILE` does, and writes the same list, so the two compare line by line.
#include "cycles.h"
#include "driver.h"
#include "hashes.h"
#include "heap.h"
#include "offline.h"

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int FPS = 60;
constexpr int MAX_CYCLES = 100000;
constexpr int USAGE_STATUS = 2;

constexpr const char *USAGE =
    "usage: strikk-render [--cycles N] --hashes FILE\n"
    "Plays the show from data.wee in the working directory on a virtual clock\n"
    "and writes a fingerprint of every frame (60 a second) and 10 ms sound\n"
    "chunk to FILE (- for standard output). Video files are made on Linux.\n"
    "  --cycles N    N cycles of repeat mode, joined as the live loop plays them\n";

[[noreturn]] void usage_error(const std::string &problem)
{
    std::fprintf(stderr, "strikk-render: %s\n%s", problem.c_str(), USAGE);
    std::exit(USAGE_STATUS);
}

struct Options {
    std::string hashes;
    int cycles = 1;
};

// --cycles and --hashes, as the Linux renderer reads them.
Options parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        }
        if ((arg != "--cycles" && arg != "--hashes") || i + 1 >= argc)
            usage_error(arg == "--cycles" || arg == "--hashes" ? arg + " needs a value" : "unknown argument " + arg);
        const char *value = argv[++i];
        if (arg == "--hashes") {
            options.hashes = value;
            continue;
        }
        char *end = nullptr;
        errno = 0;
        const long count = std::strtol(value, &end, 10);
        if (errno != 0 || end == value || *end != '\0' || count < 1 || count > MAX_CYCLES)
            usage_error("--cycles wants a whole number from 1 to " + std::to_string(MAX_CYCLES));
        options.cycles = static_cast<int>(count);
    }
    if (options.hashes.empty())
        usage_error("--hashes FILE is needed");
    return options;
}

} // namespace

// What the offline back end asks of Allegro's Unix system files, which the
// Windows library lacks: the program's name, and no resource files.
extern "C" {
void _unix_get_executable_name(char *output, int size)
{
    ustrzcpy(output, size, "strikk-render.exe");
}

int _unix_find_resource(char *, const char *, int)
{
    return -1;
}
}

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);

    // the show's own start-up on the offline drivers: one argument is repeat mode
    heap::set_program("strikk-render");
    if (start_up(options.cycles > 1 ? 2 : 1) != 0)
        return 1;
    std::FILE *out = options.hashes == "-" ? stdout : std::fopen(options.hashes.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", options.hashes.c_str(), std::strerror(errno));
        return 1;
    }

    // the cycles, recorded from the first one's first instant
    offline::start_recording(FPS, offline::hash_recorder(out, FPS));
    cycles::play(options.cycles);
    offline::stop_recording();
    if (std::fflush(out) != 0 || std::ferror(out) || (out != stdout && std::fclose(out) != 0)) {
        std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", options.hashes.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}
