// The cycle counter on play_midi.
#include "cycles.h"

#include "driver.h"
#include "show.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int __real_play_midi(MIDI *music, int loop_music);

namespace cycles {
namespace {

int wanted = 1;
int started = 0;
std::chrono::steady_clock::time_point cycle_start;
std::vector<Mark> done;

// A "Name:   N kB" line of /proc/self/status, in kB; 0 when absent.
long status_kb(const char *name)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return 0;
    char line[256];
    long kb = 0;
    const std::size_t len = std::strlen(name);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, len) == 0 && line[len] == ':') {
            kb = std::strtol(line + len + 1, nullptr, 10);
            break;
        }
    std::fclose(f);
    return kb;
}

// Closes the cycle now playing, if any.
void mark_end()
{
    const auto now = std::chrono::steady_clock::now();
    if (started > static_cast<int>(done.size()))
        done.push_back({std::chrono::duration<double>(now - cycle_start).count(), status_kb("VmHWM"),
                        status_kb("VmRSS")});
    cycle_start = now;
}

} // namespace

int play(int count)
{
    wanted = count < 1 ? 1 : count;
    started = 0;
    done.clear();
    done.reserve(static_cast<std::size_t>(wanted));
    const int status = play_show();
    mark_end();
    return status;
}

const std::vector<Mark> &marks()
{
    return done;
}

} // namespace cycles

// Every cycle starts here: the previous one has ended, and the last one wanted
// must be the last the loop plays.
extern "C" int __wrap_play_midi(MIDI *music, int loop_music)
{
    cycles::mark_end();
    if (++cycles::started >= cycles::wanted)
        loop = -1;
    return __real_play_midi(music, loop_music);
}
