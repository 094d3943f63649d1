// strikk: plays the show once, or forever with exactly one argument.
#include "driver.h"
#include "show.h"

int main(int argc, char *[])
{
    if (start_up(argc) != 0)
        return 1;
    return play_show();
}
END_OF_MAIN()
