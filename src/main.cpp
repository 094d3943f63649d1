// strikk: plays the show once, or forever with exactly one argument; Esc, the
// window's close button and SIGINT, SIGTERM or SIGHUP end it early.
#include "driver.h"
#include "heap.h"
#include "show.h"
#include "stop.h"

#include <cstdio>
#include <cstring>

namespace {

// Between start-up steps: a stop signal or a shortage of memory in the step
// before ends the program here, with Allegro shut down.
void before_step(const char *step)
{
    stop_if_requested();
    heap::exit_if_short();
    heap::set_step(step);
}

} // namespace

int main(int argc, char *[])
{
    if (const int err = take_stop_signals(); err != 0) {
        std::fprintf(stderr, "strikk: cannot start the signal thread: %s\n", std::strerror(err));
        return 1;
    }
    if (start_up(argc, before_step) != 0)
        return 1;
    arm_stop(heap::exit_if_short);
    const int status = play_show();
    stop_if_requested();
    heap::exit_if_short();
    return status;
}
END_OF_MAIN()
