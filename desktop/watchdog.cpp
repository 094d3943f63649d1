// The service manager's watchdog: what the show's threads report, and the
// notifications the display thread sends from it.
#include "watchdog.h"

#include "platform.h"

#include <atomic>

namespace desktop::watchdog {
namespace {

using platform::now_ns;

// The show's longest still picture is the end picture, 12.5 s (src/cycle.cpp),
// through which its thread only waits; a show that draws nothing for longer
// has stopped. The margin covers a loaded machine's delays several times over.
constexpr std::int64_t SHOW_STILL_LIMIT_NS = 15'000'000'000;

bool managed = false;              // a service manager listens
std::int64_t ping_interval = 0;    // the shortest time between keep-alives, 0 for none
std::atomic<bool> stopping{false};

std::atomic<bool> fed{false};                 // sound handed on since the last keep-alive
std::atomic<std::int64_t> first_draw{0};      // the show's first write to the screen, ns
std::atomic<std::int64_t> last_draw{0};       // its latest

// the display thread's own
bool ready = false;                // READY=1 sent
bool show_on = false;              // a picture the show drew was presented
bool moved = false;                // the picture due was on the screen at a turn since the last keep-alive
std::int64_t last_ping = 0;

} // namespace

void start()
{
    const std::int64_t watchdog = platform::open_service_manager();
    managed = watchdog >= 0;
    ping_interval = watchdog / 2;
    stopping.store(false);
    ready = show_on = moved = false;
}

void stop()
{
    if (!managed || stopping.exchange(true))
        return;
    platform::notify_service_manager("STOPPING=1");
}

void close()
{
    if (managed)
        platform::close_service_manager();
    managed = false;
}

void sound_fed()
{
    fed.store(true, std::memory_order_relaxed);
}

void show_drew()
{
    const std::int64_t now = now_ns();
    std::int64_t none = 0;
    first_draw.compare_exchange_strong(none, now, std::memory_order_relaxed);
    last_draw.store(now, std::memory_order_relaxed);
}

void presented(std::int64_t copied_at)
{
    const std::int64_t first = first_draw.load(std::memory_order_relaxed);
    if (first != 0 && copied_at >= first)
        show_on = true;
}

void display_turn(bool current)
{
    if (!managed || stopping.load(std::memory_order_relaxed))
        return;
    const std::int64_t now = now_ns();
    if (!ready) {
        if (!show_on)
            return;
        platform::notify_service_manager("READY=1");
        ready = true;
        last_ping = now;
        fed.store(false, std::memory_order_relaxed);
        return;
    }
    moved = moved || current;
    if (ping_interval == 0 || now - last_ping < ping_interval || !moved)
        return;
    if (now - last_draw.load(std::memory_order_relaxed) > SHOW_STILL_LIMIT_NS)
        return;
    if (!fed.exchange(false, std::memory_order_relaxed))
        return;
    platform::notify_service_manager("WATCHDOG=1");
    last_ping = now;
    moved = false;
}

} // namespace desktop::watchdog
