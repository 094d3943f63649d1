// The timer driver of a back end whose clock ticks Allegro's own queue.
#include "drivers.h"

namespace drivers {
namespace {

TIMER_DRIVER the_timer;

// Nothing to start or stop: the back end's clock runs by itself.
int timer_init()
{
    return 0;
}

void timer_exit()
{
}

} // namespace

TIMER_DRIVER *clock_timer_driver(int id, const char *name, void (*rest)(unsigned int, void (*)()))
{
    if (the_timer.id != 0)
        return &the_timer;
    TIMER_DRIVER &d = the_timer;
    d.id = id;
    d.name = d.desc = d.ascii_name = name;
    d.init = timer_init;
    d.exit = timer_exit;
    d.rest = rest;
    return &d;
}

} // namespace drivers
