// Ending the live show early, Windows' side: Ctrl-C, Ctrl-Break and closing
// the console arrive as console control events, each on a thread the system
// starts for it, and become a request; the main thread waits on an event
// that the first request sets, and ends with the status Windows' own handler
// gives once Allegro is released.
#include "stop.h"
#include "stop-platform.h"

#include <allegro.h>

#include <winalleg.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

using stop_platform::QUIT;

namespace {

// a console event: the status Windows' own handler ends a program with
constexpr int CONSOLE_EVENT = 1;
constexpr UINT CONSOLE_STATUS = 0xC000013AU;  // STATUS_CONTROL_C_EXIT
// how long a main thread that never reaches a stopping point is waited for
// (a start-up step can hang); then the process ends without the clean-up
constexpr DWORD MAIN_THREAD_GRACE_MS = 3000;
constexpr DWORD START_UP_GRACE_MS = 500;

// set with the first request, to cut a rest short
HANDLE wake_event = nullptr;
DWORD main_thread = 0;

// Ctrl-C, Ctrl-Break, the console closed: a request, then, should the main
// thread not end the process in time, the end without the clean-up. The
// system ends the process once this returns for a closed console, so it
// never returns.
BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    stop_platform::request(CONSOLE_EVENT);
    Sleep(stop_platform::armed() ? MAIN_THREAD_GRACE_MS : START_UP_GRACE_MS);
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), CONSOLE_STATUS);
    return TRUE;
}

} // namespace

void stop_platform::wake()
{
    if (wake_event)
        SetEvent(wake_event);
}

bool stop_platform::on_main_thread()
{
    return GetCurrentThreadId() == main_thread;
}

void stop_platform::wait_until(std::chrono::steady_clock::time_point deadline)
{
    using Clock = std::chrono::steady_clock;
    for (Clock::duration left = deadline - Clock::now(); left > Clock::duration::zero();
         left = deadline - Clock::now()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        if (WaitForSingleObject(wake_event, static_cast<DWORD>(wait)) == WAIT_OBJECT_0)
            break;
    }
}

void stop_platform::end(int what)
{
    std::exit(what == QUIT ? 0 : static_cast<int>(CONSOLE_STATUS));
}

int take_stop_signals()
{
    main_thread = GetCurrentThreadId();
    wake_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!wake_event || !SetConsoleCtrlHandler(on_console_event, TRUE))
        return EAGAIN;
    return 0;
}
