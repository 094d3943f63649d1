// Ending the live show early, Linux's side: SIGINT, SIGTERM and SIGHUP are
// blocked everywhere and taken by a thread of their own, which turns each
// into a request; the main thread waits on an eventfd that the first request
// makes readable, and ends by the signal once Allegro is released.
#include "stop.h"
#include "stop-platform.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

using stop_platform::QUIT;

namespace {

// the signals that end the show, each by its own default action after the clean-up
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// how long a main thread that never reaches a stopping point is waited for:
// during start-up a step can hang (a display that never answers), and the
// signal must still end the process within a second
constexpr auto MAIN_THREAD_GRACE = std::chrono::seconds(3);
constexpr auto START_UP_GRACE = std::chrono::milliseconds(500);
// the signal thread only waits, sleeps and raises; a small stack keeps it
// startable where address space is short
constexpr std::size_t SIGNAL_THREAD_STACK = 256 * 1024;

// an eventfd that turns readable with the first request, to cut a rest short
std::atomic<int> wake_fd{-1};
pthread_t main_thread;

// The set of STOP_SIGNALS.
sigset_t stop_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// Ends the process by the default action of `sig`, which the calling thread blocks.
[[noreturn]] void die_by(int sig)
{
    std::fflush(nullptr);
    std::signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    raise(sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::_Exit(128 + sig);
}

// The signal thread: turns each stop signal into a request.
void *take_signals(void *)
{
    const sigset_t set = stop_signal_set();
    for (;;) {
        siginfo_t info;
        if (sigwaitinfo(&set, &info) < 0)
            continue;
        // Allegro answers Ctrl+Alt+End by sending SIGTERM to its own process: a key, like Esc
        const bool own = info.si_code == SI_USER && info.si_pid == getpid();
        stop_platform::request(own ? QUIT : info.si_signo);
        // a main thread that never reaches a stopping point cannot release
        // Allegro; the signal still ends the process, without the release
        std::this_thread::sleep_for(stop_platform::armed() ? std::chrono::milliseconds(MAIN_THREAD_GRACE)
                                                           : START_UP_GRACE);
        die_by(info.si_signo);
    }
}

} // namespace

void stop_platform::wake()
{
    const std::uint64_t one = 1;
    const int fd = wake_fd.load(std::memory_order_acquire);
    if (fd >= 0 && write(fd, &one, sizeof one) < 0) {
        // the counter is already non-zero: the main thread is woken anyway
    }
}

bool stop_platform::on_main_thread()
{
    return pthread_equal(pthread_self(), main_thread) != 0;
}

void stop_platform::wait_until(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    pollfd wake = {wake_fd.load(std::memory_order_relaxed), POLLIN, 0};
    for (Clock::duration left = deadline - Clock::now(); left > Clock::duration::zero();
         left = deadline - Clock::now()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        if (ppoll(&wake, 1, &timeout, nullptr) > 0)
            break;
    }
}

void stop_platform::end(int what)
{
    if (what == QUIT)
        std::exit(0);
    die_by(what);
}

int take_stop_signals()
{
    // blocked here and so in every thread started later, Allegro's included
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    main_thread = pthread_self();
    wake_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), std::memory_order_release);

    // the thread that takes them, on a small stack of its own
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0)
        return err;
    pthread_attr_setstacksize(&attr, SIGNAL_THREAD_STACK);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    err = pthread_create(&thread, &attr, take_signals, nullptr);
    pthread_attr_destroy(&attr);
    return err;
}
