// The desktop back end's system calls on Windows: the performance counter and
// waitable timers for the clock, the entry that Allegro's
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

constexpr std::int64_t NS_PER_S = 1'000'000'000;
constexpr LONGLONG NS_PER_TIMER_UNIT = 100;
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which mingw-w64 10's headers lack
constexpr DWORD HIGH_RESOLUTION_TIMER = 0x00000002;

// The performance counter's ticks per second.
std::int64_t counter_rate()
{
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

// A waitable timer of the calling thread's own: a high-resolution one where
// Windows has them (10 since 1803), else a plain one.
HANDLE thread_timer()
{
    thread_local HANDLE timer = [] {
        HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, HIGH_RESOLUTION_TIMER, TIMER_ALL_ACCESS);
        return t ? t : CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }();
    return timer;
}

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

std::int64_t now_ns()
{
    static const std::int64_t rate = counter_rate();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return c.QuadPart / rate * NS_PER_S + c.QuadPart % rate * NS_PER_S / rate;
}

void sleep_until(std::int64_t deadline)
{
    const std::int64_t left = deadline - now_ns();
    if (left <= 0)
        return;
    HANDLE timer = thread_timer();
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>((left + NS_PER_TIMER_UNIT - 1) / NS_PER_TIMER_UNIT);
    if (timer && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
        WaitForSingleObject(timer, INFINITE);
    else
        Sleep(static_cast<DWORD>((left + 999'999) / 1'000'000));
}

const char *choose_servers()
{
    // the application manifest makes the process per-monitor DPI aware
    // before any window exists; SDL is told so that it neither changes it
    // nor scales its coordinates: a window's size is in device pixels
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    return nullptr;
}

void guard_display_errors()
{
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

// SDL's own output plays on Windows: WASAPI already holds its own buffer
struct SoundStream {};

SoundStream *open_sound_stream(int, int, int)
{
    return nullptr;
}

bool write_sound(SoundStream *, const std::int16_t *, int)
{
    return false;
}

std::int64_t sound_latency_ns(SoundStream *)
{
    return -1;
}

void close_sound_stream(SoundStream *) {}

// Windows has no service manager of systemd's kind: nothing to tell
std::int64_t open_service_manager()
{
    return -1;
}

void notify_service_manager(const char *) {}

void close_service_manager() {}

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

// Allegro's default driver lists, which its generic code names: empty, since
// the system driver gives every list itself, and Allegro's Windows lists
// would bring its DirectX drivers, and with them its DirectX system driver,
// into the program.
extern "C" {
_DRIVER_INFO _gfx_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _keyboard_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _mouse_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _joystick_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _timer_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _digi_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _midi_driver_list[] = {{0, nullptr, 0}};
}
