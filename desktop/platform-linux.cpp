// The desktop back end's system calls on Linux: the monotonic clock and its
// sleeps to a deadline, Wayland or X11, Allegro's
// Unix executable name and resource search, SIGTERM for the emergency key.
#include "platform.h"
#include "wayland.h"

#include <allegro/platform/aintunix.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

#include <sched.h>
#include <unistd.h>

namespace desktop::platform {
namespace {

// the handler before ours: Xlib's, which prints the error and exits
XErrorHandler next_handler = nullptr;

// SDL wakes its event wait from other threads with a message to the window,
// sent on a connection of its own: sent while the display thread destroys
// the window, it fails with BadWindow. That one changes nothing; any other
// error goes on to Xlib's handler.
int on_display_error(::Display *x, XErrorEvent *e)
{
    if (e->error_code == BadWindow && e->request_code == X_SendEvent)
        return 0;
    return next_handler ? next_handler(x, e) : 0;
}

// rest(0): another thread's turn
void yield()
{
    sched_yield();
}

} // namespace

std::int64_t now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void sleep_until(std::int64_t deadline)
{
    const timespec t{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

const char *choose_servers()
{
    // native on a Wayland desktop, else X11 (XWayland there), unless the user
    // says otherwise: without WAYLAND_DISPLAY trying Wayland only prints
    // complaints, and on a compositor without a seat SDL's start crashes,
    // which no fallback can follow
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const char *refused = wayland && *wayland ? wayland::refusal() : nullptr;
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland && *wayland && !refused ? "wayland,x11" : "x11");
    return refused;
}

void guard_display_errors()
{
    // SDL puts its own handler in front of this one and passes errors on
    if (!next_handler)
        next_handler = XSetErrorHandler(on_display_error);
}

void system_calls(SYSTEM_DRIVER &d)
{
    d.get_executable_name = _unix_get_executable_name;
    d.find_resource = _unix_find_resource;
    d.yield_timeslice = yield;
}

void place_without_window_manager(SDL_Window *window, bool full, int w, int h)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    ::Display *x = info.info.x11.display;
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *value = nullptr;
        const int got = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type,
                                           &format, &count, &after, &value);
        if (value)
            XFree(value);
        if (got == Success && type != None)
            return;
    }
    SDL_Rect screen_rect{};
    if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &screen_rect) != 0)
        return;
    if (full)
        XMoveResizeWindow(x, info.info.x11.window, screen_rect.x, screen_rect.y, static_cast<unsigned>(screen_rect.w),
                          static_cast<unsigned>(screen_rect.h));
    else
        XMoveResizeWindow(x, info.info.x11.window, screen_rect.x + (screen_rect.w - w) / 2,
                          screen_rect.y + (screen_rect.h - h) / 2, static_cast<unsigned>(w),
                          static_cast<unsigned>(h));
    XFlush(x);
}

void end_at_emergency_key()
{
    kill(getpid(), SIGTERM);
}

} // namespace desktop::platform
