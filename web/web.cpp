// The web back end: Allegro's drivers on the page's clock.
#include "web.h"

#include "drivers.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstdio>

// the page's side: the show's object in web/site/page.js (class Show)
EM_JS(double, page_now, (), { return Module.strikk.now(); });
EM_JS(void, page_wait, (double deadline), {
    Asyncify.handleSleep(function(wake) { Module.strikk.waitUntil(deadline, wake); });
});
EM_JS(void, page_sound, (const std::int16_t *pcm, int frames, int chunk), {
    Module.strikk.sound(HEAP16.subarray(pcm >> 1, (pcm >> 1) + frames * 2), chunk);
});
EM_JS(void, page_picture, (), { Module.strikk.picture(); });
EM_JS(void, page_started, (), { Module.strikk.started(); });
EM_JS(void, page_ended, (int status), { Module.strikk.ended(status); });
EM_JS(void, page_message, (const char *text), { Module.strikk.message(UTF8ToString(text)); });

namespace web {
namespace {

constexpr int SYSTEM_WEB = AL_ID('W', 'E', 'B', 'S');
constexpr int TIMER_WEB  = AL_ID('W', 'E', 'B', 'T');
constexpr int DIGI_WEB   = AL_ID('W', 'E', 'B', 'D');
constexpr int GFX_WEB    = AL_ID('W', 'E', 'B', 'G');

constexpr const char *PATCHES = "/patches.dat";

// lateness beyond this is lost rather than made up: the show never races
constexpr double MAX_LATE_MS = 50.0;

// ---------------------------------------------------------------------------
// the clock

struct Clock {
    long ticks = 0;            // milliseconds handed to Allegro's timer queue
    long chunks = 0;           // chunks of sound mixed
    double last_yield = 0;     // page time the show last handed over its thread
    long screen_updates = 0;
    double last_picture = -PICTURE_MS;  // page time the page last took the screen
    bool picture_pending = false;       // the screen changed since it was last taken
    double late = 0;           // how late the rests have ended, still to be made up
    bool catching_up = false;  // a timer callback must not start another catch-up
};

Clock clock_state;
std::array<std::int16_t, MIX_CHUNK_FRAMES * 2> mix_buffer{};

// Ticks Allegro's timer queue once per page millisecond elapsed and mixes the
// chunks of sound the clock has moved past the start of, in the order of their
// instants, as the offline clock does: a tick when the clock reaches its
// instant, a chunk when it leaves it (after what the show did at that instant).
void catch_up()
{
    Clock &c = clock_state;
    if (c.catching_up)
        return;
    c.catching_up = true;
    const double now = page_now();
    for (;;) {
        const double next_tick = static_cast<double>(c.ticks + 1);
        const double next_chunk = static_cast<double>(c.chunks) * MIX_CHUNK_MS;
        if (next_tick <= now && next_tick <= next_chunk) {
            ++c.ticks;
            _handle_timer_tick(MSEC_TO_TIMER(1));
        } else if (next_chunk < now) {
            drivers::mix(mix_buffer.data());
            page_sound(mix_buffer.data(), MIX_CHUNK_FRAMES, static_cast<int>(c.chunks));
            ++c.chunks;
        } else {
            break;
        }
    }
    c.catching_up = false;
}

// Hands the page the screen as it is now.
void take_picture(double now)
{
    clock_state.last_picture = now;
    clock_state.picture_pending = false;
    page_picture();
}

// Hands the worker's thread to its events until the page's clock reaches
// `deadline`, keeping Allegro's clock and the sound up to date on the way;
// a picture drawn since the last one taken goes to the page first if the next
// may be taken by the wait's end (a yield, deadline 0, ends now: a loop whose
// rests are all made up still shows what it draws).
void wait_until(double deadline)
{
    Clock &c = clock_state;
    const double now = page_now();
    if (c.picture_pending && std::max(deadline, now) >= c.last_picture + PICTURE_MS)
        take_picture(now);
    do {
        page_wait(deadline);
        catch_up();
    } while (page_now() < deadline);
    clock_state.last_yield = page_now();
}

// ---------------------------------------------------------------------------
// the timer driver: Allegro keeps its own queue, the page's clock ticks it

// A rest aims at a deadline: n ms after it was called, less the time earlier
// rests ended late (up to MAX_LATE_MS), so that wake-ups lose no time over a
// cycle. A rest whose deadline has passed returns at once, letting the
// thread's events in only when the show has held it for YIELD_MS.
void timer_rest(unsigned int ms, void (*callback)())
{
    catch_up();
    Clock &c = clock_state;
    const double now = page_now();
    const double made_up = std::min(c.late, static_cast<double>(ms));
    const double start = now - made_up;
    c.late -= made_up;
    if (!callback) {
        if (start + ms > now)
            wait_until(start + ms);
        else if (now - c.last_yield >= YIELD_MS)
            wait_until(0);
    } else {
        for (unsigned int i = 1; i <= ms; ++i) {
            if (start + i > page_now())
                wait_until(start + i);
            callback();
        }
    }
    c.late = std::min(MAX_LATE_MS, c.late + std::max(0.0, page_now() - std::max(now, start + ms)));
}

TIMER_DRIVER *const timer_driver_web = drivers::clock_timer_driver(TIMER_WEB, "Page clock", timer_rest);

// ---------------------------------------------------------------------------
// sound and screen

// Keeps the clock current at every update of the screen, hands the page the
// picture at once unless one was taken less than PICTURE_MS ago (then at the
// next update or wait), and lets the thread's events in when the show has held
// it for YIELD_MS.
void screen_updated()
{
    Clock &c = clock_state;
    ++c.screen_updates;
    catch_up();
    const double now = page_now();
    if (now - c.last_picture >= PICTURE_MS)
        take_picture(now);
    else
        c.picture_pending = true;
    if (now - c.last_yield >= YIELD_MS)
        wait_until(0);
}

// After drawing onto the screen that is no blit (the pan's stretch): a
// picture is due at the next update or wait.
void screen_drawn()
{
    clock_state.picture_pending = true;
}

DIGI_DRIVER *const digi_driver_web = drivers::mixer_driver(DIGI_WEB, "Web Audio", MIX_CHUNK_FRAMES, MIX_RATE);
GFX_DRIVER *const gfx_driver_web = drivers::screen_driver(GFX_WEB, "Canvas", screen_updated, screen_drawn);

// ---------------------------------------------------------------------------
// the system driver: one thread

// Pins the sound settings, with the instruments the page put at PATCHES.
int system_init()
{
    drivers::pin_settings(PATCHES);
    clock_state = Clock{};
    return 0;
}

// rest(0): the thread's events get their turn
void system_yield()
{
    wait_until(0);
}

// allegro_message: shown on the page like the program's other output.
void system_message(const char *msg)
{
    page_message(msg);
}

// The program's name in the page's file system, where its data lie.
void executable_name(char *output, int size)
{
    ustrzcpy(output, size, "/strikk");
}

SYSTEM_DRIVER make_system_driver()
{
    SYSTEM_DRIVER d = drivers::make_system_driver(SYSTEM_WEB, "Web page", timer_driver_web, digi_driver_web,
                                                  gfx_driver_web);
    d.init = system_init;
    d.get_executable_name = executable_name;
    d.message = system_message;
    d.yield_timeslice = system_yield;
    return d;
}

SYSTEM_DRIVER system_web = make_system_driver();

} // namespace

void started()
{
    // start-up's silence and ticks now, so the cycle's first sound is in the
    // chunk of the instant it starts
    catch_up();
    clock_state.last_yield = page_now();
    page_started();
}

void ended(int status)
{
    page_ended(status);
}

} // namespace web

extern "C" {

// Allegro looks its system drivers up here: ours is the only one.
_DRIVER_INFO _system_driver_list[] = {
    {web::SYSTEM_WEB, &web::system_web, TRUE},
    {0, nullptr, 0},
};

// The page's pump, while the show waits: Allegro's clock and the sound.
EMSCRIPTEN_KEEPALIVE void web_pump()
{
    web::catch_up();
}

// The screen's pixels (640x480, 16 bits, rows one after another), or null
// before the graphics mode is set.
EMSCRIPTEN_KEEPALIVE const void *web_screen()
{
    return screen ? screen->line[0] : nullptr;
}

// How many times the show has updated the screen.
EMSCRIPTEN_KEEPALIVE long web_updates()
{
    return web::clock_state.screen_updates;
}
}
