// Ending the live show early, the part every system shares: requests come
// from other threads (Allegro's input thread for Esc and the close button,
// the system's own for signals or console events); the main thread acts on
// them at its next rest or screen update, where it releases Allegro and ends
// the process. The system's side is in stop-linux.cpp or stop-windows.cpp.
#include "stop.h"
#include "stop-platform.h"

#include <allegro.h>

#include <atomic>
#include <chrono>

using stop_platform::QUIT;

namespace {

// 0 while nothing is asked; QUIT or the system's reason for the first request
std::atomic<int> requested{0};
// true once start-up is over and every stopping point is in place
std::atomic<bool> is_armed{false};
// run at every stopping point of the show, after the stop request
void (*extra_check)() = nullptr;

// Allegro's live timer driver and the screen's blit from memory, and the
// copies that Allegro is given instead
const TIMER_DRIVER *allegro_timer = nullptr;
TIMER_DRIVER stopping_timer;
decltype(GFX_VTABLE::blit_from_memory) allegro_blit_from_memory = nullptr;
GFX_VTABLE stopping_screen_vtable;

// Esc, pressed: seen on Allegro's input thread.
void on_key(int scancode)
{
    if (scancode == KEY_ESC)
        stop_platform::request(QUIT);
}
END_OF_FUNCTION(on_key)

// The window's close button: seen on Allegro's input thread.
void on_close_button()
{
    stop_platform::request(QUIT);
}

// Allegro's rest, except that on the main thread a stop request cuts the wait
// short and ends the process; otherwise it waits until the same deadline.
void rest_or_stop(unsigned int ms, void (*callback)())
{
    if (callback || !stop_platform::on_main_thread()) {
        allegro_timer->rest(ms, callback);
        return;
    }
    stop_if_requested();
    if (extra_check)
        extra_check();
    stop_platform::wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
    stop_if_requested();
}

// The screen's blit from a memory bitmap, after ending the process if a stop was requested.
void blit_or_stop(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y, int width,
                  int height)
{
    if (stop_platform::on_main_thread()) {
        stop_if_requested();
        if (extra_check)
            extra_check();
    }
    allegro_blit_from_memory(source, dest, source_x, source_y, dest_x, dest_y, width, height);
}

} // namespace

void stop_platform::request(int what)
{
    int none = 0;
    requested.compare_exchange_strong(none, what);
    wake();
}

bool stop_platform::armed()
{
    return is_armed.load();
}

void arm_stop(void (*check)())
{
    extra_check = check;

    // every rest: a copy of the live timer driver with a rest that can be cut short
    allegro_timer = timer_driver;
    stopping_timer = *timer_driver;
    stopping_timer.rest = rest_or_stop;
    timer_driver = &stopping_timer;

    // every screen update: blit and present reach the screen through blit_from_memory;
    // the one stretch onto the screen draws through the source's routines and rests each frame
    allegro_blit_from_memory = screen->vtable->blit_from_memory;
    stopping_screen_vtable = *screen->vtable;
    stopping_screen_vtable.blit_from_memory = blit_or_stop;
    screen->vtable = &stopping_screen_vtable;

    // Esc and the close button, on Allegro's input thread
    LOCK_FUNCTION(on_key);
    keyboard_lowlevel_callback = on_key;
    set_close_button_callback(on_close_button);
    is_armed.store(true);
}

void stop_if_requested()
{
    const int what = requested.load();
    if (what == 0)
        return;
    allegro_exit();
    stop_platform::end(what);
}
