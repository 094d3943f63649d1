// The show in a web page: the desktop program's start-up and cycle on the
// web back end. One argument (the page's repeat mode) repeats the show.
#include "driver.h"
#include "web.h"

int main(int argc, char *[])
{
    if (start_up(argc) != 0)
        return 1;
    web::started();
    const int status = play_show();
    web::ended(status);
    return status;
}
