// The timer driver: a thread ticks Allegro's queue once per millisecond of
// the monotonic clock, and rest sleeps to a deadline.
#include "desktop.h"

#include "drivers.h"
#include "platform.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <thread>

namespace desktop {
namespace {

constexpr int TIMER_DESKTOP = AL_ID('S', 'D', 'L', 'T');

using platform::now_ns;
using platform::sleep_until;

std::thread tick_thread;
std::atomic<bool> ticking{false};

// The timer thread: one tick of Allegro's queue per elapsed millisecond,
// late ones made up at once, so `timer` keeps to the wall clock.
void tick_loop()
{
    std::int64_t next = now_ns() + NS_PER_MS;
    while (ticking.load(std::memory_order_relaxed)) {
        sleep_until(next);
        const std::int64_t now = now_ns();
        while (next <= now && ticking.load(std::memory_order_relaxed)) {
            _handle_timer_tick(MSEC_TO_TIMER(1));
            next += NS_PER_MS;
        }
    }
}

// rest(ms): a sleep to a deadline, or the callback after each millisecond.
void timer_rest(unsigned int ms, void (*callback)())
{
    const std::int64_t start = now_ns();
    if (!callback) {
        sleep_until(start + static_cast<std::int64_t>(ms) * NS_PER_MS);
        return;
    }
    for (unsigned int i = 1; i <= ms; ++i) {
        sleep_until(start + static_cast<std::int64_t>(i) * NS_PER_MS);
        callback();
    }
}

// Starts the timer thread.
int timer_init()
{
    ticking.store(true);
    try {
        tick_thread = std::thread(tick_loop);
    } catch (const std::system_error &) {
        ticking.store(false);
        return -1;
    }
    return 0;
}

// Stops the timer thread; Allegro's queue is idle from here on.
void timer_exit()
{
    ticking.store(false);
    if (tick_thread.joinable())
        tick_thread.join();
}

} // namespace

TIMER_DRIVER timer_desktop;

// Allegro's queue on our clock.
TIMER_DRIVER make_timer_driver()
{
    TIMER_DRIVER d = *drivers::clock_timer_driver(TIMER_DESKTOP, "Monotonic clock", timer_rest);
    d.init = timer_init;
    d.exit = timer_exit;
    return d;
}

} // namespace desktop
