// The system driver: SDL's video on the display thread, real mutexes, and
// the lists of the back end's drivers; the drivers made once before main.
#include "desktop.h"

#include "display.h"
#include "drivers.h"
#include "platform.h"
#include "watchdog.h"

#include <SDL.h>

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef SDL_VIDEO_DRIVER_WAYLAND
#include <unistd.h>
#endif

namespace desktop {
namespace {

constexpr int SYSTEM_DESKTOP = AL_ID('S', 'D', 'L', '2');

// ---------------------------------------------------------------------------
// mutexes: Allegro's timer queue, mixer and MIDI player are used from the
// timer, audio and main threads; the MIDI player re-arms its timer while the
// queue's mutex is held, so they are recursive

// A recursive mutex for Allegro.
void *create_mutex()
{
    auto *m = new std::recursive_mutex;
    return m;
}

// Allegro's mutex calls on the recursive mutexes.
void destroy_mutex(void *m)
{
    delete static_cast<std::recursive_mutex *>(m);
}

void lock_mutex(void *m)
{
    static_cast<std::recursive_mutex *>(m)->lock();
}

void unlock_mutex(void *m)
{
    static_cast<std::recursive_mutex *>(m)->unlock();
}

// ---------------------------------------------------------------------------
// the system driver

_DRIVER_INFO gfx_list[] = {
    {GFX_FULL, &gfx_full, TRUE},
    {GFX_WINDOW, &gfx_window, FALSE},
    {GFX_X_FULL, &gfx_full, FALSE},
    {GFX_X_WINDOW, &gfx_window, FALSE},
    {GFX_DX_FULL, &gfx_full, FALSE},
    {GFX_DX_WINDOW, &gfx_window, FALSE},
    {0, nullptr, 0},
};
_DRIVER_INFO keyboard_list[] = {{KEYBOARD_DESKTOP, &keyboard_desktop, TRUE}, {0, nullptr, 0}};

_DRIVER_INFO *gfx_drivers() { return gfx_list; }
_DRIVER_INFO *keyboard_drivers() { return keyboard_list; }

// SDL's video on the display thread; fails without a display.
int system_init()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // X11: the window's framebuffer in shared memory with the server, not a GPU texture
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const char *passed_over = platform::choose_servers();
    platform::guard_display_errors();
    watchdog::start();
    Display &d = display;
    d.started = false;
    try {
        d.thread = std::thread(display_loop);
    } catch (const std::system_error &) {
        watchdog::close();
        return -1;
    }
    std::unique_lock<std::mutex> lock(d.mutex);
    d.done.wait(lock, [&d] { return d.started; });
    if (!d.start_ok) {
        lock.unlock();
        d.thread.join();
        watchdog::close();
        // the reason allegro_init's failure is reported with
        std::snprintf(allegro_error, ALLEGRO_ERROR_SIZE, "%s", passed_over ? passed_over : d.start_error.c_str());
        return -1;
    }
    return 0;
}

// Ends the display thread and SDL. An exit on the display thread itself
// (a library ending the process there) leaves both to the process's end.
void system_exit()
{
    if (display.thread.get_id() == std::this_thread::get_id())
        return;
    watchdog::stop();
    if (display.thread.joinable()) {
        command(Command::quit);
        display.thread.join();
    }
    watchdog::close();
    display.wake_event = 0;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (display.wake_fd >= 0)
        close(display.wake_fd);
    display.wake_fd = -1;
#endif
    override_config_data(nullptr, 0);
}

// The close button's callback, run on the display thread.
int set_close_button(void (*proc)())
{
    close_button = proc;
    return 0;
}

// allegro_message: to standard error, like the program's other messages.
void system_message(const char *msg)
{
    std::fputs(msg, stderr);
}

// The shared system driver with SDL's threads, real mutexes, the keyboard and the two screens.
SYSTEM_DRIVER make_system_driver()
{
    SYSTEM_DRIVER d = drivers::make_system_driver(SYSTEM_DESKTOP, "SDL desktop", &timer_desktop, &digi_desktop,
                                                  &gfx_full);
    d.init = system_init;
    d.exit = system_exit;
    platform::system_calls(d);
    d.set_close_button_callback = set_close_button;
    d.message = system_message;
    d.create_mutex = create_mutex;
    d.destroy_mutex = destroy_mutex;
    d.lock_mutex = lock_mutex;
    d.unlock_mutex = unlock_mutex;
    d.gfx_drivers = gfx_drivers;
    d.keyboard_drivers = keyboard_drivers;
    return d;
}

} // namespace
} // namespace desktop

// the drivers, made once before main; here, in one file with the system
// driver that copies their ids, so that they are made first
namespace desktop {
namespace {
struct Drivers {
    Drivers()
    {
        timer_desktop = make_timer_driver();
        digi_desktop = make_digi_driver();
        gfx_full = make_gfx_driver(GFX_FULL, "SDL full screen", full_init, false);
        gfx_window = make_gfx_driver(GFX_WINDOW, "SDL window", window_init, true);
        keyboard_desktop = make_keyboard_driver();
    }
};
const Drivers desktop_drivers;
SYSTEM_DRIVER system_desktop = make_system_driver();
} // namespace
} // namespace desktop

// Allegro looks its system drivers up here: ours is the only one. The library
// reaches this list through its GOT, so the executable's copy wins.
extern "C" {
_DRIVER_INFO _system_driver_list[] = {
    {desktop::SYSTEM_DESKTOP, &desktop::system_desktop, TRUE},
    {0, nullptr, 0},
};
}
