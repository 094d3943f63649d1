// The desktop back end's system calls on Windows: the entry that Allegro's
// END_OF_MAIN calls, so that Allegro's DirectX system driver (and with it
// DirectDraw, DirectSound and DirectInput) is never linked; SDL's own choice
// of sound output (WASAPI, else DirectSound, else WinMM); the executable name
// and yield as Allegro's Windows driver has them.
#include "platform.h"

#include <winalleg.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace desktop::platform {
namespace {

// rest(0): another thread's turn
void yield()
{
    Sleep(0);
}

// The program's path, as Allegro's Windows driver gives it.
void executable_name(char *output, int size)
{
    std::vector<char> path(static_cast<std::size_t>(size) + 1);
    if (GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(size)))
        do_uconvert(path.data(), U_ASCII, output, U_CURRENT, size);
    else
        usetc(output, 0);
}

} // namespace

void choose_servers()
{
    // the application manifest makes the process per-monitor DPI aware
    // before any window exists; SDL is told so that it neither changes it
    // nor scales its coordinates: a window's size is in device pixels
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
}

void system_calls(SYSTEM_DRIVER &d)
{
    d.get_executable_name = executable_name;
    d.find_resource = nullptr;
    d.yield_timeslice = yield;
}

void place_without_window_manager(SDL_Window *, bool, int, int)
{
}

void end_at_emergency_key()
{
    std::abort();
}

} // namespace desktop::platform

namespace {

// Allegro's whitespace between arguments.
bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

// The program's main with its command line split as Allegro's Windows entry
// splits it: words between white space, or between a pair of ' or " quotes.
extern "C" int _WinMain(void *main_function, void *, void *, char *, int)
{
    auto *main_of = reinterpret_cast<int (*)(int, char **)>(main_function);
    std::vector<char> line(GetCommandLineA(), GetCommandLineA() + std::strlen(GetCommandLineA()) + 1);
    std::vector<char *> argv;
    std::size_t i = 0;
    while (line[i]) {
        while (line[i] && is_space(line[i]))
            ++i;
        if (!line[i])
            break;
        char quote = 0;
        if (line[i] == '\'' || line[i] == '"') {
            quote = line[i++];
            if (!line[i])
                break;
        }
        argv.push_back(&line[i]);
        while (line[i] && (quote ? line[i] != quote : !is_space(line[i])))
            ++i;
        if (line[i])
            line[i++] = 0;
    }
    argv.push_back(nullptr);
    return main_of(static_cast<int>(argv.size()) - 1, argv.data());
}
