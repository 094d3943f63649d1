// The display thread: the window, its events and the presents.
#include "display.h"

#include "desktop.h"
#include "platform.h"
#include "watchdog.h"

#ifdef SDL_VIDEO_DRIVER_WAYLAND
#include <SDL_syswm.h>
#include <wayland-client.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace desktop {

Display display;
void (*close_button)() = nullptr;

namespace {

using picture::window_multiple;
using platform::now_ns;

constexpr const char *TITLE = "strikk";
// longest wait for an event when nothing is due
constexpr int IDLE_WAIT_MS = 100;

// The X11 window's own framebuffer (shared memory with the server), drawn
// directly at 32 or 16 bits a pixel, else converted; only the rows that
// changed are drawn and sent while the framebuffer stays the same.
bool present_x11()
{
    Display &d = display;
    SDL_Surface *surface = SDL_GetWindowSurface(d.window);
    if (!surface)
        return false;
    const bool intact = surface == d.last_surface && surface->w == d.last_w && surface->h == d.last_h;
    d.last_surface = surface;
    d.last_w = surface->w;
    d.last_h = surface->h;
    const Uint32 format = surface->format->format;
    picture::Rows rows;
    SDL_LockSurface(surface);
    if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
        rows = d.scaler.draw(d.shown, static_cast<std::uint32_t *>(surface->pixels), surface->w, surface->h,
                             surface->pitch, intact);
    } else if (format == SDL_PIXELFORMAT_RGB565) {
        rows = d.scaler.draw(d.shown, static_cast<std::uint16_t *>(surface->pixels), surface->w, surface->h,
                             surface->pitch, intact);
    } else {
        d.converted.resize(static_cast<std::size_t>(surface->w) * surface->h);
        rows = d.scaler.draw(d.shown, d.converted.data(), surface->w, surface->h, surface->w * 4);
        SDL_ConvertPixels(surface->w, surface->h, SDL_PIXELFORMAT_RGB888, d.converted.data(), surface->w * 4, format,
                          surface->pixels, surface->pitch);
    }
    SDL_UnlockSurface(surface);
    if (rows.first >= rows.end)
        return true;
    const SDL_Rect changed{0, rows.first, surface->w, rows.end - rows.first};
    return SDL_UpdateWindowSurfaceRects(d.window, &changed, 1) == 0;
}

// Copies the screen, under the lock its writers hold, into `pixels`.
void copy_screen(std::vector<std::uint16_t> &pixels)
{
    Display &d = display;
    std::lock_guard<std::mutex> lock(d.frame);
    const BITMAP *s = d.screen;
    for (int y = 0; y < PICTURE_H; ++y)
        std::memcpy(&pixels[static_cast<std::size_t>(y) * PICTURE_W], s->line[y], PICTURE_W * sizeof(std::uint16_t));
}

// Holds back the screen as it is now, if it changed. Without memory for
// another picture it is shown at once instead.
void hold()
{
    Display &d = display;
    if (!d.dirty.exchange(false))
        return;
    d.last_hold = now_ns();
    std::vector<std::uint16_t> pixels;
    try {
        if (d.spare.empty())
            pixels.resize(static_cast<std::size_t>(PICTURE_W) * PICTURE_H);
        else {
            pixels = std::move(d.spare.back());
            d.spare.pop_back();
        }
        d.held.push_back({d.last_hold, {}});
    } catch (const std::bad_alloc &) {
        copy_screen(d.copy);
        d.copy_at = d.last_hold;
        d.fresh = true;
        return;
    }
    copy_screen(pixels);
    d.held.back().pixels = std::move(pixels);
}

// Makes the latest held picture whose sound is heard by now the one presented.
void take_due()
{
    Display &d = display;
    const std::int64_t due = now_ns() - sound_lead_ns();
    while (!d.held.empty() && d.held.front().at <= due) {
        try {
            d.spare.push_back(std::move(d.copy));
        } catch (const std::bad_alloc &) {
            // the buffer is freed instead of kept
        }
        d.copy = std::move(d.held.front().pixels);
        d.copy_at = d.held.front().at;
        d.held.pop_front();
        d.fresh = true;
    }
}

// Shows the picture due, fitted to the window's device pixels; false when
// the window could not take it.
bool present()
{
    Display &d = display;
    d.fresh = false;
    // calm: what its filter lets through at this refresh
    d.shown = d.calm ? d.calm->show(d.copy.data(), now_ns() / 1000) : d.copy.data();

    // scaled into the window's buffer, and shown
    bool shown = false;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (d.wayland) {
        int w = 0, h = 0;
        SDL_GetWindowSize(d.window, &w, &h);
        shown = d.wayland->present(w, h, [&d](std::uint32_t *pixels, int pw, int ph, int pitch, bool intact) {
            const picture::Rows rows = d.scaler.draw(d.shown, pixels, pw, ph, pitch, intact);
            return std::pair{rows.first, rows.end};
        });
    } else
#endif
    {
        shown = present_x11();
    }
    d.last_present = now_ns();
    // a change calm holds back is asked about again at the next refresh
    d.redraw = !shown || (d.calm && d.calm->holding());
    if (shown)
        watchdog::presented(d.copy_at);
    return shown;
}

// The window's size at start: the largest comfortable multiple of the picture
// in device pixels, whatever the output's scale.
void size_window()
{
    Display &d = display;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    const double ratio = d.wayland ? d.wayland->scale() : 1.0;
#else
    const double ratio = 1.0;
#endif
    SDL_Rect room{};
    const int index = std::max(0, SDL_GetWindowDisplayIndex(d.window));
    if (SDL_GetDisplayUsableBounds(index, &room) != 0 || room.w <= 0)
        return;
    const int n = window_multiple(static_cast<int>(room.w * ratio), static_cast<int>(room.h * ratio));
    d.window_w = static_cast<int>(std::lround(PICTURE_W * n / ratio));
    d.window_h = static_cast<int>(std::lround(PICTURE_H * n / ratio));
    SDL_SetWindowSize(d.window, d.window_w, d.window_h);
    SDL_SetWindowPosition(d.window, SDL_WINDOWPOS_CENTERED_DISPLAY(index), SDL_WINDOWPOS_CENTERED_DISPLAY(index));
}

// Whether SDL's video runs on Wayland.
bool on_wayland()
{
    const char *driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "wayland") == 0;
}

// Whether the window's borders wait until it is shown (decorate): SDL 2.28
// or later on Wayland.
bool borders_later()
{
    SDL_version v;
    SDL_GetVersion(&v);
    return (v.major > 2 || v.minor >= 28) && on_wayland();
}

// On Wayland with SDL 2.28 or later, a window's borders: none in full screen, the compositor's (or
// libdecor's) around a window; asked for only once the window is shown, and
// a full-screen window's before SDL makes it full screen (it changes no
// borders of one). A compositor that answers the request for its borders
// with "draw your own" (KWin without a decoration plugin, on any window
// SDL has not made borderless) sends SDL 2.28 and later over to libdecor, and
// if that answer comes while SDL's first show of the window waits for the
// window's first configure, SDL waits for it on the shell surface it has
// just replaced: for ever. A borderless window is not asked about, and a
// shown window goes over to libdecor at the next events.
void decorate()
{
    Display &d = display;
    if (d.window && borders_later() && (SDL_GetWindowFlags(d.window) & SDL_WINDOW_SHOWN) != 0)
        SDL_SetWindowBordered(d.window, d.full ? SDL_FALSE : SDL_TRUE);
}

// Opens the window, and on Wayland our buffers on its surface.
bool open_window(bool full)
{
    Display &d = display;
    // made full screen from the start, so that it covers the screen even
    // where no window manager takes the request; on Wayland only once it has
    // its own size (size_window), which the compositor takes as the window's
    // when it first shows it and gives back when full screen ends: SDL 2.32
    // keeps a size given to a full-screen window for later, and sway 1.10
    // then centred a 640x480 window that grew to 1280x960 off the screen's
    // edge. On Wayland with SDL 2.28 or later without borders until it is
    // shown (decorate).
    const bool full_now = full && !on_wayland();
    d.window = SDL_CreateWindow(TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, PICTURE_W, PICTURE_H,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN |
                                    (full_now ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) |
                                    (borders_later() ? SDL_WINDOW_BORDERLESS : 0));
    if (!d.window)
        return false;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(d.window, &info) && info.subsystem == SDL_SYSWM_WAYLAND) {
        d.connection = info.info.wl.display;
        if (d.wayland) {
            d.wayland->attach(info.info.wl.surface);
        } else if (d.wayland = std::make_unique<wayland::Surface>();
                   !d.wayland->open(info.info.wl.display, info.info.wl.surface)) {
            SDL_DestroyWindow(d.window);
            d.wayland.reset();
            d.window = nullptr;
            SDL_SetError("the Wayland compositor offers no shared memory");
            return false;
        }
    }
#endif
    SDL_SetWindowMinimumSize(d.window, PICTURE_W / 4, PICTURE_H / 4);
    size_window();
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(d.window, &mode) == 0 && mode.refresh_rate > 0)
        d.present_interval = 1'000'000'000 / mode.refresh_rate;
    set_full(full);
    SDL_ShowWindow(d.window);
    decorate();
    d.dirty.store(true);
    d.redraw = true;
    d.screens = SDL_GetNumVideoDisplays();
    return true;
}

// Destroys the window; our Wayland objects stay for the next one.
void drop_window()
{
    Display &d = display;
    SDL_DestroyWindow(d.window);
    d.window = nullptr;
    d.last_surface = nullptr;
}

// Closes the window, then what belongs to it: SDL's hiding of a Wayland
// window waits for the compositor's wl_surface.leave, which names our outputs
// too, so they must outlive the window. Our Wayland objects go even when a
// lost screen took the window already.
void close_window()
{
    Display &d = display;
    if (d.window) {
        drop_window();
        SDL_ShowCursor(SDL_ENABLE);
    }
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    d.wayland.reset();
#endif
}

// SDL ends its video when the display server closes the connection: the show
// cannot go on, and ends for the service manager to start it again.
void on_quit()
{
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    Display &d = display;
    if (!d.connection || wl_display_get_error(d.connection) == 0)
        return;
    std::fputs("strikk: the connection to the Wayland display server is lost\n", stderr);
    std::_Exit(EXIT_FAILURE);
#endif
}

// One event from SDL.
void on_event(const SDL_Event &e)
{
    Display &d = display;
    if (e.type == d.wake_event) {
        d.woken.store(false);
        return;
    }
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        on_key(e.key);
        break;
    case SDL_QUIT:
        on_quit();
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            if (close_button)
                close_button();
            break;
        }
        // the window manager may switch full screen itself; out of it, the
        // window gets back its own size, which it keeps as the user resizes it
        if (d.window && ((SDL_GetWindowFlags(d.window) & SDL_WINDOW_FULLSCREEN) != 0) != d.full) {
            d.full = !d.full;
            SDL_ShowCursor(d.full ? SDL_DISABLE : SDL_ENABLE);
            if (!d.full) {
                SDL_SetWindowSize(d.window, d.window_w, d.window_h);
                decorate();
            }
        } else if (d.window && !d.full && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            d.window_w = e.window.data1;
            d.window_h = e.window.data2;
        }
#ifdef SDL_VIDEO_DRIVER_WAYLAND
        // shown again (SDL maps a window anew when it goes over to libdecor),
        // or libdecor's borders changed: the surface wants a whole picture
        if (d.wayland && e.window.event == SDL_WINDOWEVENT_EXPOSED)
            d.wayland->expose();
#endif
        d.redraw = true;
        break;
    default:
        break;
    }
}

#ifdef SDL_VIDEO_DRIVER_WAYLAND
// A Wayland screen that goes away takes the window with it: SDL 2.26 keeps
// the window's outputs after they are gone, and a window cannot be changed,
// hidden or destroyed while SDL knows no display at all. So the window is
// destroyed when a display goes, or, when none is left, taken off the
// compositor's screen and destroyed once a display is back; a new one opens,
// fitted to whatever screen there is, as soon as SDL knows one. The show
// goes on meanwhile.
void watch_screens()
{
    Display &d = display;
    const int screens = SDL_GetNumVideoDisplays();
    if (d.window && d.wayland && screens < d.screens) {
        if (screens > 0) {
            drop_window();
        } else {
            d.wayland->unmap();
            d.orphan = d.window;
            d.window = nullptr;
        }
        d.lost = true;
    }
    if (d.orphan && screens > 0) {
        SDL_DestroyWindow(d.orphan);
        d.orphan = nullptr;
    }
    if (!d.window && d.lost && screens > 0) {
        d.lost = false;
        if (!open_window(d.full)) {
            std::fprintf(stderr, "strikk: the window cannot be opened again: %s\n", SDL_GetError());
            std::_Exit(EXIT_FAILURE);
        }
    }
    d.screens = screens;
}
#endif

// Copies the screen, takes the picture due and presents it, each when its
// time has come: true when the window shows the picture due (or there is no
// window to show it in).
bool show_due()
{
    Display &d = display;
    if (!d.window)
        return true;
    if (d.dirty.load() && now_ns() >= d.last_hold + d.present_interval)
        hold();
    take_due();
    if ((d.fresh || d.redraw) && now_ns() >= d.last_present + d.present_interval)
        return present();
    return !d.fresh && !d.redraw;
}

// Runs the command waiting for the display thread, if any; false on quit.
bool run_command()
{
    Display &d = display;
    std::lock_guard<std::mutex> lock(d.mutex);
    const Command c = d.command;
    if (c == Command::none)
        return true;
    d.lost = false;
    if (c == Command::open_full || c == Command::open_window)
        d.command_ok = open_window(c == Command::open_full);
    else
        close_window();
    d.command = Command::none;
    d.done.notify_all();
    return c != Command::quit;
}

} // namespace

// Wakes the display thread from its wait for events; any thread.
void wake_display()
{
    if (display.wake_event == 0 || display.woken.exchange(true))
        return;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (display.wake_fd >= 0) {
        eventfd_write(display.wake_fd, 1);
        return;
    }
#endif
    SDL_Event e{};
    e.type = display.wake_event;
    if (SDL_PushEvent(&e) != 1)
        display.woken.store(false);
}

// Full screen, or the window at its size; the pointer only over a window.
void set_full(bool full)
{
    Display &d = display;
    d.full = full;
    if (full)
        decorate();
    SDL_SetWindowFullscreen(d.window, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!full)
        decorate();
    // on an X server without a window manager nobody acts on SDL's request
    platform::place_without_window_manager(d.window, full, d.window_w, d.window_h);
    SDL_ShowCursor(full ? SDL_DISABLE : SDL_ENABLE);
    d.redraw = true;
}

#ifdef SDL_VIDEO_DRIVER_WAYLAND
// Waits up to `ms` for the Wayland connection (when there is one yet) to
// bring events, read for SDL to dispatch, or for a wake-up. SDL 2.26 wakes its
// own wait on Wayland with a wl_display_sync whose callback it never destroys:
// a proxy lost at every wake-up, hundreds a second while the show draws.
void wait_wayland(int ms)
{
    Display &d = display;
    if (d.connection && wl_display_prepare_read(d.connection) != 0)
        return;  // events already queued: SDL dispatches them
    pollfd fds[2] = {{d.wake_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    if (d.connection) {
        wl_display_flush(d.connection);
        fds[1].fd = wl_display_get_fd(d.connection);
    }
    const int ready = poll(fds, d.connection ? 2 : 1, ms);
    if (d.connection) {
        if (ready > 0 && (fds[1].revents & POLLIN))
            wl_display_read_events(d.connection);
        else
            wl_display_cancel_read(d.connection);
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        eventfd_t wakes = 0;
        eventfd_read(d.wake_fd, &wakes);
        d.woken.store(false);
    }
}
#endif

// Waits up to `ms` for an event (0: looks only); true with one in `e`.
bool next_event(SDL_Event &e, int ms)
{
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (display.wake_fd >= 0 && ms > 0)
        wait_wayland(ms);
    if (display.wake_fd >= 0)
        return SDL_PollEvent(&e);
#endif
    return ms > 0 ? SDL_WaitEventTimeout(&e, ms) : SDL_PollEvent(&e);
}

// The display thread: SDL's video from start to end, one present at most per
// refresh while the screen changes, and the events in between.
void display_loop()
{
    Display &d = display;
    // SDL's video, reported to allegro_init
    const bool ok = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (ok)
        d.wake_event = SDL_RegisterEvents(1);
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (ok && std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") == 0)
        d.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.started = true;
        d.start_ok = ok;
        if (!ok)
            d.start_error = SDL_GetError();  // SDL keeps its errors per thread
        d.done.notify_all();
    }
    if (!ok)
        return;

    // events, commands and presents until the system driver ends
    for (;;) {
        // until the next copy, held picture or present is due
        int wait_ms = IDLE_WAIT_MS;
        if (d.window) {
            std::int64_t next = INT64_MAX;
            if (d.dirty.load())
                next = d.last_hold + d.present_interval;
            if (!d.held.empty())
                next = std::min(next, d.held.front().at + sound_lead_ns());
            if (d.fresh || d.redraw)
                next = std::min(next, d.last_present + d.present_interval);
            if (next != INT64_MAX)
                wait_ms = static_cast<int>(std::clamp<std::int64_t>((next - now_ns()) / NS_PER_MS, 0, IDLE_WAIT_MS));
        }
        SDL_Event e;
        if (next_event(e, wait_ms)) {
            on_event(e);
            while (SDL_PollEvent(&e))
                on_event(e);
        }
#ifdef SDL_VIDEO_DRIVER_WAYLAND
        if (d.wayland)
            d.wayland->dispatch();
        watch_screens();
#endif
        if (!run_command())
            break;
        watchdog::display_turn(show_due());
    }
    // SDL cannot destroy a window while it knows no display: the process ends without it
    if (!d.orphan)
        SDL_Quit();
}

// Hands the display thread a command and waits until it is done.
bool command(Command c)
{
    Display &d = display;
    std::unique_lock<std::mutex> lock(d.mutex);
    d.command = c;
    d.command_ok = false;
    lock.unlock();
    wake_display();
    lock.lock();
    d.done.wait(lock, [&d] { return d.command == Command::none; });
    return d.command_ok;
}

} // namespace desktop
