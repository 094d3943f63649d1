// The service manager on Linux: systemd's notify protocol, a datagram of
// NAME=value lines to the AF_UNIX socket that NOTIFY_SOCKET names (in the
// abstract namespace when it starts with '@'). Without NOTIFY_SOCKET nothing
// is opened or sent; the environment is left as it is.
#include "notify-address.h"
#include "platform.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace desktop::platform {
namespace {

int notify_fd = -1;
sockaddr_un notify_address{};
socklen_t notify_length = 0;

// A whole decimal number of `text`, or -1.
long long whole_number(const char *text)
{
    if (!text || *text < '0' || *text > '9')
        return -1;
    errno = 0;
    char *end = nullptr;
    const unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || n > static_cast<unsigned long long>(INT64_MAX / 1000))
        return -1;
    return static_cast<long long>(n);
}


} // namespace

std::int64_t open_service_manager()
{
    if (!notify_address_of(std::getenv("NOTIFY_SOCKET"), notify_address, notify_length))
        return -1;
    notify_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (notify_fd < 0)
        return -1;
    // keep-alives only when asked for, and from this process when a process is named
    const long long pid = whole_number(std::getenv("WATCHDOG_PID"));
    if (std::getenv("WATCHDOG_PID") && pid != getpid())
        return 0;
    const long long usec = whole_number(std::getenv("WATCHDOG_USEC"));
    return usec > 0 ? usec * 1000 : 0;
}

void notify_service_manager(const char *state)
{
    if (notify_fd < 0)
        return;
    // a full queue at the service manager drops this one rather than hold the caller
    sendto(notify_fd, state, std::strlen(state), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<const sockaddr *>(&notify_address), notify_length);
}

void close_service_manager()
{
    if (notify_fd >= 0)
        close(notify_fd);
    notify_fd = -1;
}

} // namespace desktop::platform
