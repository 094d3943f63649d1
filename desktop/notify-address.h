// The address of a service manager's notify socket (systemd's NOTIFY_SOCKET),
// shared by the desktop program and the show screen's relay.
#pragma once

#include <cstddef>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>

// The socket's address from NOTIFY_SOCKET's value: a path, or '@' and an
// abstract name; false for anything else (none, empty, another kind of socket).
inline bool notify_address_of(const char *name, sockaddr_un &address, socklen_t &length)
{
    const std::size_t n = name ? std::strlen(name) : 0;
    if (n < 2 || n > sizeof address.sun_path || (name[0] != '/' && name[0] != '@'))
        return false;
    address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, n);
    if (name[0] == '@')
        address.sun_path[0] = '\0';
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
    return true;
}
