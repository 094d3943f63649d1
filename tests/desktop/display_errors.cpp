// The display server's errors while the show runs, on a real X server: the
// BadWindow that SDL's wake-up message earns when the display thread has just
// destroyed the window lets the process go on; any other error still ends it
// through Xlib's own handler (status 1). Each case runs in a child process.
#include "platform.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// One request to a window that is gone, then a round trip that reports its error.
enum class Request { wake_up, map };

struct Case {
    const char *name;
    Request request;
    int want_status;
};

constexpr Case CASES[] = {
    {"wake-up message to a destroyed window", Request::wake_up, 0},
    {"map of a destroyed window",             Request::map,     1},
};

// The child's side: exits 0 when the round trip returns.
[[noreturn]] void run(Request request)
{
    ::Display *x = XOpenDisplay(nullptr);
    if (!x)
        _exit(2);
    desktop::platform::guard_display_errors();
    const Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow(x, gone);
    if (request == Request::wake_up) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = gone;
        e.xclient.format = 32;
        XSendEvent(x, gone, False, NoEventMask, &e);
    } else {
        XMapWindow(x, gone);
    }
    XSync(x, False);
    _exit(0);
}

} // namespace

int main()
{
    if (!std::getenv("DISPLAY")) {
        std::puts("no X display");
        return 1;
    }
    int failures = 0;
    for (const Case &c : CASES) {
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0)
            run(c.request);
        int status = 0;
        waitpid(child, &status, 0);
        const int got = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const bool ok = got == c.want_status;
        std::printf("%s: %s: status %d, want %d\n", ok ? "ok" : "FAIL", c.name, got, c.want_status);
        failures += !ok;
    }
    return failures == 0 ? 0 : 1;
}
