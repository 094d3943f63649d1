// strikk: plays the show once, or forever with exactly one argument; Esc, the
// window's close button and SIGINT, SIGTERM or SIGHUP end it early.
#include "driver.h"
#include "show.h"
#include "stop.h"

int main(int argc, char *[])
{
    block_stop_signals();
    if (start_up(argc) != 0)
        return 1;
    arm_stop();
    const int status = play_show();
    stop_if_requested();
    return status;
}
END_OF_MAIN()
