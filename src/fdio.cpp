// Small helpers on POSIX file descriptors.
#include "fdio.h"

#include <cerrno>
#include <unistd.h>

// Loops over write, which may take fewer bytes than asked, stepping past each accepted part until
// none remain; zero bytes returns true without writing.
bool write_all(int fd, const void *data, std::size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            // A signal interrupting write is not a failure; the same remaining bytes are tried
            // again, and any other error returns false.
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
