// Helper of the stop tests:
//   stopper run PIDFILE PROGRAM [ARGS...]  runs PROGRAM, writes its pid to PIDFILE and prints how it
//                                          ended: "exit N" or "signal N", with " core" after a core dump;
//                                          with STOPPER_END_FILE set, writes there the wall-clock time
//                                          in ns (as `date +%s%N`) at which it saw PROGRAM end
//   stopper close                          asks every top-level window of $DISPLAY that accepts
//                                          WM_DELETE_WINDOW to close, as a window manager's close
//                                          button does; status 1 when there is none
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs argv[0] with its arguments and reports its end on standard output.
int run(const char *pidfile, char **argv)
{
    const pid_t child = fork();
    if (child < 0) {
        std::perror("stopper: fork");
        return 2;
    }
    if (child == 0) {
        execv(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    std::ofstream(pidfile) << child << '\n';
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    // the end as the program's own, not as late as a polling shell notices it
    if (const char *end_file = std::getenv("STOPPER_END_FILE")) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::ofstream(end_file) << static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec << '\n';
    }
    if (WIFSIGNALED(status))
        std::printf("signal %d%s\n", WTERMSIG(status), WCOREDUMP(status) ? " core" : "");
    else
        std::printf("exit %d\n", WEXITSTATUS(status));
    return 0;
}

// True when the window lists WM_DELETE_WINDOW among its WM_PROTOCOLS.
bool accepts_delete(Display *display, Window window, Atom delete_window)
{
    Atom *protocols = nullptr;
    int count = 0;
    if (!XGetWMProtocols(display, window, &protocols, &count))
        return false;
    bool found = false;
    for (int i = 0; i < count; ++i)
        found = found || protocols[i] == delete_window;
    XFree(protocols);
    return found;
}

// Sends WM_DELETE_WINDOW to every top-level window that accepts it.
int close_windows()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "stopper: cannot open the display\n");
        return 2;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    int sent = 0;
    for (unsigned int i = 0; i < count; ++i) {
        if (!accepts_delete(display, children[i], delete_window))
            continue;
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(delete_window);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, children[i], False, NoEventMask, &event);
        ++sent;
    }
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return sent > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "run") == 0)
        return run(argv[2], argv + 3);
    if (argc == 2 && std::strcmp(argv[1], "close") == 0)
        return close_windows();
    std::fprintf(stderr, "usage: stopper run PIDFILE PROGRAM [ARGS...] | stopper close\n");
    return 2;
}
