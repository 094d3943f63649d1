// strikk-kiosk-relay COMMAND...: the show screen service's main process. It
// runs COMMAND (cage and the show) with a notify socket of its own and passes
// the show's notifications (READY=1, WATCHDOG=1, STOPPING=1) on to systemd's
// as its own. The service's login session (PAMName=) moves its processes out
// of the service into the session's scope, and systemd then takes
// notifications from the main process alone: the show's, from cage's child,
// never arrived and every start timed out. A hang ends as systemd ends it:
// at SIGABRT (the watchdog) COMMAND's process group (cage and the show) is
// killed, since systemd's own kill no longer reaches the scope; at SIGTERM,
// SIGINT or SIGHUP COMMAND gets the signal and, if it has not ended within
// 5 s, the same kill. Exits with COMMAND's status (128 + signal when it was killed).
// Without NOTIFY_SOCKET it runs COMMAND as it is.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "notify-address.h"

namespace {

constexpr int STOP_GRACE_MS = 5000;
constexpr std::size_t MESSAGE_MAX = 4096;


// Milliseconds on the monotonic clock.
long long now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Kills COMMAND's process group: cage and the show.
void kill_the_rest(pid_t child)
{
    kill(-child, SIGKILL);
}

// The exit status a shell would give for the child's wait status.
int status_of(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    return 128 + (WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: strikk-kiosk-relay COMMAND [ARGUMENT...]\n");
        return 2;
    }
    sockaddr_un systemd{};
    socklen_t systemd_length = 0;
    if (!notify_address_of(std::getenv("NOTIFY_SOCKET"), systemd, systemd_length)) {
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "strikk-kiosk-relay: cannot run %s: %s\n", argv[1], std::strerror(errno));
        return 127;
    }
    const int out = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int in = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string name = "@strikk-kiosk-relay-" + std::to_string(getpid());
    sockaddr_un own{};
    socklen_t own_length = 0;
    notify_address_of(name.c_str(), own, own_length);
    if (out < 0 || in < 0 || bind(in, reinterpret_cast<const sockaddr *>(&own), own_length) != 0) {
        std::fprintf(stderr, "strikk-kiosk-relay: no notify socket: %s\n", std::strerror(errno));
        return 1;
    }

    sigset_t handled;
    sigemptyset(&handled);
    for (const int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGABRT})
        sigaddset(&handled, s);
    sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);

    const pid_t child = fork();
    if (child == 0) {
        // a process group of its own, the terminal's foreground one when there is a terminal
        setpgid(0, 0);
        if (isatty(STDIN_FILENO)) {
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(STDIN_FILENO, getpid());
            signal(SIGTTOU, SIG_DFL);
        }
        sigprocmask(SIG_UNBLOCK, &handled, nullptr);
        setenv("NOTIFY_SOCKET", name.c_str(), 1);
        unsetenv("WATCHDOG_PID");
        execvp(argv[1], argv + 1);
        std::fprintf(stderr, "strikk-kiosk-relay: cannot run %s: %s\n", argv[1], std::strerror(errno));
        _exit(127);
    }
    setpgid(child, child);  // as the child does: in place before any signal is passed on
    if (child < 0 || signals < 0) {
        std::fprintf(stderr, "strikk-kiosk-relay: cannot start %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }

    long long kill_at = -1;  // when a stop that is not done yet ends in kill_the_rest
    for (;;) {
        pollfd fds[2] = {{in, POLLIN, 0}, {signals, POLLIN, 0}};
        const int wait = kill_at < 0 ? -1 : static_cast<int>(std::max(0LL, kill_at - now_ms()));
        if (poll(fds, 2, wait) < 0 && errno != EINTR)
            return 1;
        if (kill_at >= 0 && now_ms() >= kill_at) {
            kill_the_rest(child);
            kill_at = -1;
        }
        if (fds[0].revents & POLLIN) {
            char message[MESSAGE_MAX];
            const ssize_t n = recv(in, message, sizeof message, MSG_DONTWAIT);
            // MAINPID= would name a process of the session's scope
            if (n > 0 && !memmem(message, static_cast<std::size_t>(n), "MAINPID=", 8))
                sendto(out, message, static_cast<std::size_t>(n), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr *>(&systemd), systemd_length);
        }
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) != sizeof info)
                continue;
            const int s = static_cast<int>(info.ssi_signo);
            if (s == SIGABRT) {
                kill_the_rest(child);
            } else if (s != SIGCHLD) {
                kill(child, s);
                if (kill_at < 0)
                    kill_at = now_ms() + STOP_GRACE_MS;
            }
            int wait_status = 0;
            if (waitpid(child, &wait_status, WNOHANG) == child)
                return status_of(wait_status);
        }
    }
}
