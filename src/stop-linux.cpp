// Ending the live show early. Other threads only record a request and wake
// the main thread; the main thread releases Allegro and ends the process at
// its next rest or screen update.
#include "stop.h"

#include <allegro.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// the signals that end the show, each by its own default action after the clean-up
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// a request to end with status 0 (a key or the close button) rather than by a signal
constexpr int QUIT = -1;
// how long a main thread that never reaches a stopping point is waited for:
// during start-up a step can hang (a display that never answers), and the
// signal must still end the process within a second
constexpr auto MAIN_THREAD_GRACE = std::chrono::seconds(3);
constexpr auto START_UP_GRACE = std::chrono::milliseconds(500);
// the signal thread only waits, sleeps and raises; a small stack keeps it
// startable where address space is short
constexpr std::size_t SIGNAL_THREAD_STACK = 256 * 1024;

// 0 while nothing is asked; QUIT or the signal number of the first request
std::atomic<int> requested{0};
// an eventfd that turns readable with the first request, to cut a rest short
std::atomic<int> wake_fd{-1};
pthread_t main_thread;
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

// The set of STOP_SIGNALS.
sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// Records the first request and wakes the main thread; any thread, any time.
void request(int what)
{
    int none = 0;
    requested.compare_exchange_strong(none, what);
    const std::uint64_t one = 1;
    const int fd = wake_fd.load(std::memory_order_acquire);
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // the counter is already non-zero: the main thread is woken anyway
    }
}

// Ends the process by the default action of `sig`, which the calling thread blocks.
[[noreturn]] void die_by(int sig)
{
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + sig);
}

// True on the thread that plays the show.
bool on_main_thread()
{
    return pthread_equal(pthread_self(), main_thread) != 0;
}

// The signal thread: turns each stop signal into a request.
void *take_signals(void *)
{
    const sigset_t set = stop_signal_set();
    for (;;) {
        siginfo_t info;
        if (sigwaitinfo(&set, &info) < 0)
            continue;
        // Allegro answers Ctrl+Alt+End by sending SIGTERM to its own process: a key, like Esc
        const bool own = info.si_code == SI_USER && info.si_pid == getpid();
        request(own ? QUIT : info.si_signo);
        // a main thread that never reaches a stopping point cannot release
        // Allegro; the signal still ends the process, without the release
        std::this_thread::sleep_for(armed.load() ? std::chrono::milliseconds(MAIN_THREAD_GRACE)
                                                 : START_UP_GRACE);
        die_by(info.si_signo);
    }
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
    pollfd wake = {wake_fd.load(std::memory_order_relaxed), POLLIN, 0};
    for (Clock::duration left = deadline - Clock::now(); left > Clock::duration::zero();
         left = deadline - Clock::now()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        if (ppoll(&wake, 1, &timeout, nullptr) > 0)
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
    // blocked here and so in every thread started later, Allegro's included
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    main_thread = pthread_self();
    wake_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::memory_order_release);

    // the thread that takes them, on a small stack of its own
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0)
        return err;
    pthread_attr_setstacksize(&attr, SIGNAL_THREAD_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    err = pthread_create(&thread, &attr, take_signals, nullptr);
    pthread_attr_destroy(&attr);
    return err;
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
    armed.store(true);
}

void stop_if_requested()
{
    const int what = requested.load();
    if (what == 0)
        return;
    allegro_exit();
    if (what == QUIT)
        std::exit(0);
    die_by(what);
}
