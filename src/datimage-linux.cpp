// The held bytes on Linux: a memory file (memfd) sealed against any change
// once written, and mapped for reading.
#include "datimage.h"

#include "datcheck.h"
#include "fdio.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::size_t COPY_CHUNK = 65536;
constexpr unsigned int SEALS = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
constexpr const char *NOT_REGULAR = "not a regular file";

std::string system_reason(int err) { return std::strerror(err); }

// A new, empty memory file that can be sealed; -1 with errno on failure.
int new_memory_file()
{
    return memfd_create("datafile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

} // namespace

std::optional<std::string> DatafileImage::read(const char *path)
{
    release();

    // the one open, which never waits (a FIFO without a writer would block it);
    // only a regular file can be a datafile, and a huge one is refused unread
    const int in = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) {
        const int err = errno;
        struct stat st {};
        if (err == ENXIO && stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return NOT_REGULAR;  // a socket
        return system_reason(err);
    }
    struct stat st {};
    if (fstat(in, &st) != 0) {
        const int err = errno;
        ::close(in);
        return system_reason(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(in);
        return S_ISDIR(st.st_mode) ? system_reason(EISDIR) : NOT_REGULAR;
    }
    if (std::uint64_t(st.st_size) > DATAFILE_MAX_BYTES) {
        ::close(in);
        return too_large(std::uint64_t(st.st_size));
    }

    // every byte into the memory file, never more than the limit and one chunk
    const int memory = new_memory_file();
    if (memory < 0) {
        const int err = errno;
        ::close(in);
        return system_reason(err);
    }
    unsigned char chunk[COPY_CHUNK];
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || !write_all(memory, chunk, std::size_t(n))) {
            const int err = errno;
            ::close(in);
            ::close(memory);
            return system_reason(err);
        }
        total += std::size_t(n);
        if (total > DATAFILE_MAX_BYTES) {
            ::close(in);
            ::close(memory);
            return too_large(total);
        }
    }
    ::close(in);
    return seal(memory, total);
}

std::optional<std::string> DatafileImage::assign(const unsigned char *bytes, std::size_t size)
{
    release();
    if (size > DATAFILE_MAX_BYTES)
        return too_large(size);
    const int memory = new_memory_file();
    if (memory < 0)
        return system_reason(errno);
    if (!write_all(memory, bytes, size)) {
        const int err = errno;
        ::close(memory);
        return system_reason(err);
    }
    return seal(memory, size);
}

// Seals the memory file against any change and maps its bytes for reading.
std::optional<std::string> DatafileImage::seal(int memory, std::size_t size)
{
    if (fcntl(memory, F_ADD_SEALS, SEALS) != 0) {
        const int err = errno;
        ::close(memory);
        return system_reason(err);
    }
    if (size > 0) {
        void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, memory, 0);
        if (map == MAP_FAILED) {
            const int err = errno;
            ::close(memory);
            return system_reason(err);
        }
        bytes_ = static_cast<const unsigned char *>(map);
    }
    memory_ = memory;
    size_ = size;
    return std::nullopt;
}

// A descriptor of its own on the memory file, at the first byte; -1 on failure.
int DatafileImage::own_descriptor() const
{
    const int own = memory_ < 0 ? -1 : fcntl(memory_, F_DUPFD_CLOEXEC, 0);
    if (own >= 0 && lseek(own, 0, SEEK_SET) != 0) {
        ::close(own);
        return -1;
    }
    return own;
}

void DatafileImage::release()
{
    if (bytes_)
        munmap(const_cast<unsigned char *>(bytes_), size_);
    if (memory_ >= 0)
        ::close(memory_);
    bytes_ = nullptr;
    size_ = 0;
    memory_ = -1;
}

