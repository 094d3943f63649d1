// The held bytes on Windows: a temporary file of this process that shares
// no write access (_SH_DENYWR: every other open for writing is refused, and
// so is renaming it), deleted by the system when it is closed
// (_O_TEMPORARY), and mapped for reading.
#include "datimage.h"

#include "datcheck.h"
#include "fdio.h"

#include <winalleg.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t COPY_CHUNK = 65536;
constexpr const char *NOT_REGULAR = "not a regular file";
// tries at a free temporary name before giving up
constexpr int NAME_TRIES = 100;
constexpr int READ_FLAGS = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
constexpr int TEMP_FLAGS =
    _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT | _O_TEMPORARY | _O_SHORT_LIVED;

std::string system_reason(int err) { return std::strerror(err); }

// A new, empty temporary file that nobody else may write; -1 with errno on failure.
int new_temporary_file()
{
    static unsigned int made = 0;
    char folder[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH) {
        errno = ENOENT;
        return -1;
    }
    for (int i = 0; i < NAME_TRIES; ++i) {
        const std::string name = std::string(folder) + "strikk-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(++made) + ".wee";
        int fd = -1;
        const errno_t err = _sopen_s(&fd, name.c_str(), TEMP_FLAGS, _SH_DENYWR, _S_IREAD | _S_IWRITE);
        if (err == 0)
            return fd;
        if (err != EEXIST) {
            errno = err;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

// Why `path` cannot be opened for reading, as Linux names it: a directory is
// "Is a directory" (Windows says "Permission denied").
std::string open_failure(const char *path, int err)
{
    struct _stat64 st {};
    if (err == EACCES && _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR)
        return system_reason(EISDIR);
    return system_reason(err);
}

} // namespace

std::optional<std::string> DatafileImage::read(const char *path)
{
    release();

    // the one open; only a file on a disk can be a datafile (a pipe, a console
    // or a device is refused unread), and a huge one is refused unread too
    int in = -1;
    if (const errno_t err = _sopen_s(&in, path, READ_FLAGS, _SH_DENYNO, 0); err != 0)
        return open_failure(path, err);
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(in))) != FILE_TYPE_DISK) {
        _close(in);
        return NOT_REGULAR;
    }
    struct _stat64 st {};
    if (_fstat64(in, &st) != 0) {
        const int err = errno;
        _close(in);
        return system_reason(err);
    }
    if ((st.st_mode & _S_IFMT) == _S_IFDIR) {
        _close(in);
        return system_reason(EISDIR);
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(in);
        return NOT_REGULAR;
    }
    if (std::uint64_t(st.st_size) > DATAFILE_MAX_BYTES) {
        _close(in);
        return too_large(std::uint64_t(st.st_size));
    }

    // every byte into the temporary file, never more than the limit and one chunk
    const int held = new_temporary_file();
    if (held < 0) {
        const int err = errno;
        _close(in);
        return system_reason(err);
    }
    static unsigned char chunk[COPY_CHUNK];
    std::size_t total = 0;
    for (;;) {
        const int n = _read(in, chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0 || !write_all(held, chunk, std::size_t(n))) {
            const int err = errno;
            _close(in);
            _close(held);
            return system_reason(err);
        }
        total += std::size_t(n);
        if (total > DATAFILE_MAX_BYTES) {
            _close(in);
            _close(held);
            return too_large(total);
        }
    }
    _close(in);
    return seal(held, total);
}

std::optional<std::string> DatafileImage::assign(const unsigned char *bytes, std::size_t size)
{
    release();
    if (size > DATAFILE_MAX_BYTES)
        return too_large(size);
    const int held = new_temporary_file();
    if (held < 0)
        return system_reason(errno);
    if (!write_all(held, bytes, size)) {
        const int err = errno;
        _close(held);
        return system_reason(err);
    }
    return seal(held, size);
}

// Maps the temporary file's bytes for reading; its sharing mode already keeps
// every other writer out.
std::optional<std::string> DatafileImage::seal(int memory, std::size_t size)
{
    if (size > 0) {
        const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(memory));
        const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        void *view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, size) : nullptr;
        if (mapping)
            CloseHandle(mapping);
        if (!view) {
            _close(memory);
            return system_reason(ENOMEM);
        }
        bytes_ = static_cast<const unsigned char *>(view);
    }
    memory_ = memory;
    size_ = size;
    return std::nullopt;
}

int DatafileImage::own_descriptor() const
{
    const int own = memory_ < 0 ? -1 : _dup(memory_);
    if (own >= 0 && _lseeki64(own, 0, SEEK_SET) != 0) {
        _close(own);
        return -1;
    }
    return own;
}

void DatafileImage::release()
{
    if (bytes_)
        UnmapViewOfFile(bytes_);
    if (memory_ >= 0)
        _close(memory_);
    bytes_ = nullptr;
    size_ = 0;
    memory_ = -1;
}
