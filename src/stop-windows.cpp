// Ending the live show early on Windows: Ctrl-C, Ctrl-Break and closing the
// console arrive as console control events, each on a thread the system
// starts for it; Esc and the window's close button on Allegro's input
// thread. Those threads only record a request and wake the main thread,
// which releases Allegro and ends the process at its next rest or screen
// update, as on Linux (stop-linux.cpp).
#include "stop.h"

#include <allegro.h>

#include <winalleg.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// a request to end with status 0 (a key or the close button)
constexpr int QUIT = -1;
// a console event: the status Windows' own handler ends a program with
constexpr int CONSOLE_EVENT = 1;
constexpr UINT CONSOLE_STATUS = 0xC000013AU;  // STATUS_CONTROL_C_EXIT
// how long a main thread that never reaches a stopping point is waited for
// (a start-up step can hang); then the process ends without the clean-up
constexpr DWORD MAIN_THREAD_GRACE_MS = 3000;
constexpr DWORD START_UP_GRACE_MS = 500;

// 0 while nothing is asked; QUIT or CONSOLE_EVENT once asked
std::atomic<int> requested{0};
// set with the first request, to cut a rest short
HANDLE wake_event = nullptr;
DWORD main_thread = 0;
// true once start-up is over and every stopping point is in place
std::atomic<bool> armed{false};
// run at every stopping point of the show, after the stop request
void (*extra_check)() = nullptr;

// Allegro's live timer driver and the screen's blit from memory, and the
// copies that Allegro is given instead
const TIMER_DRIVER *allegro_timer = nullptr;
TIMER_DRIVER stopping_timer;
decltype(GFX_VTABLE::blit_from_memory) allegro_blit_from_memory = nullptr;
GFX_VTABLE stopping_screen_vtable;

// Records the first request and wakes the main thread; any thread, any time.
void request(int what)
{
    int none = 0;
    requested.compare_exchange_strong(none, what);
    if (wake_event)
        SetEvent(wake_event);
}

// True on the thread that plays the show.
bool on_main_thread()
{
    return GetCurrentThreadId() == main_thread;
}

// Ctrl-C, Ctrl-Break, the console closed: a request, then, should the main
// thread not end the process in time, the end without the clean-up. The
// system ends the process once this returns for a closed console, so it
// never returns.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    request(CONSOLE_EVENT);
    Sleep(armed.load() ? MAIN_THREAD_GRACE_MS : START_UP_GRACE_MS);
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), CONSOLE_STATUS);
    return TRUE;
}

// Esc, pressed: seen on Allegro's input thread.
void on_key(int scancode)
{
    if (scancode == KEY_ESC)
        request(QUIT);
}
END_OF_FUNCTION(on_key)

// The window's close button: seen on Allegro's input thread.
void on_close_button()
{
    request(QUIT);
}

// Allegro's rest, except that on the main thread a stop request cuts the wait
// short and ends the process; otherwise it waits until the same deadline.
void rest_or_stop(unsigned int ms, void (*callback)())
{
    if (callback || !on_main_thread()) {
        allegro_timer->rest(ms, callback);
        return;
    }
    stop_if_requested();
    if (extra_check)
        extra_check();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (Clock::duration left = deadline - Clock::now(); left > Clock::duration::zero();
         left = deadline - Clock::now()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (WaitForSingleObject(wake_event, static_cast<DWORD>(wait)) == WAIT_OBJECT_0)
            break;
    }
    stop_if_requested();
}

// The screen's blit from a memory bitmap, after ending the process if a stop was requested.
void blit_or_stop(BITMAP *source, BITMAP *dest, int source_x, int source_y, int dest_x, int dest_y, int width,
                  int height)
{
    if (on_main_thread()) {
        stop_if_requested();
        if (extra_check)
            extra_check();
    }
    allegro_blit_from_memory(source, dest, source_x, source_y, dest_x, dest_y, width, height);
}

} // namespace

int take_stop_signals()
{
    main_thread = GetCurrentThreadId();
    wake_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wake_event || !SetConsoleCtrlHandler(on_console_event, TRUE))
        return EAGAIN;
    return 0;
}

void arm_stop(void (*check)())
{
    extra_check = check;

    // every rest: a copy of the live timer driver with a rest that can be cut short
    allegro_timer = timer_driver;
    stopping_timer = *timer_driver;
    stopping_timer.rest = rest_or_stop;
    timer_driver = &stopping_timer;

    // every screen update: blit and present reach the screen through blit_from_memory
    allegro_blit_from_memory = screen->vtable->blit_from_memory;
    stopping_screen_vtable = *screen->vtable;
    stopping_screen_vtable.blit_from_memory = blit_or_stop;
    screen->vtable = &stopping_screen_vtable;

    // Esc and the close button, on Allegro's input thread
    LOCK_FUNCTION(on_key);
    keyboard_lowlevel_callback = on_key;
    set_close_button_callback(on_close_button);
    armed.store(true);
}

void stop_if_requested()
{
    const int what = requested.load();
    if (what == 0)
        return;
    allegro_exit();
    std::exit(what == QUIT ? 0 : static_cast<int>(CONSOLE_STATUS));
}
