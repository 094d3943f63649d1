// A datafile read once, checked and loaded from the same bytes.
//
// The bytes live in a memory file (memfd) sealed against any change once
// written. Allegro 4.4 loads datafiles only from its own file-backed
// packfiles: a packfile from pack_fopen_vtable cannot open the chunks every
// object is stored in, so the loader is handed a packfile on a descriptor of
// the memory file instead, and runs exactly the steps load_datafile runs
// after opening a file by name.
#include "datimage.h"

#include "datcheck.h"
#include "fdio.h"

#include <allegro/internal/aintern.h>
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

// "datafile of N bytes, more than LIMIT".
std::string too_large(std::uint64_t size)
{
    return "datafile of " + std::to_string(size) + " bytes, more than " + std::to_string(DATAFILE_MAX_BYTES);
}

// A new, empty memory file that can be sealed; -1 with errno on failure.
int new_memory_file()
{
    return memfd_create("datafile", MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

// The loader Allegro has for objects of `type`, or null.
void *(*loader_for(int type))(PACKFILE *, long)
{
    for (int i = 0; i < MAX_DATAFILE_TYPES; ++i)
        if (_datafile_type[i].type == type)
            return _datafile_type[i].load;
    return nullptr;
}

// Frees a property list ended by DAT_END, as unload_datafile does.
void destroy_properties(DATAFILE_PROPERTY *list)
{
    if (!list)
        return;
    for (DATAFILE_PROPERTY *p = list; p->type != DAT_END; ++p)
        _AL_FREE(p->dat);
    _AL_FREE(list);
}

// Reads one property (after its "prop" tag) onto the end of `list`; false
// when memory runs out, with `list` as it was.
bool read_property(PACKFILE *f, DATAFILE_PROPERTY *&list)
{
    // the text, in Allegro's current encoding
    const auto type = static_cast<int>(pack_mgetl(f));
    const long size = pack_mgetl(f);
    auto *text = static_cast<char *>(_AL_MALLOC(static_cast<std::size_t>(size) + 1));
    if (!text)
        return false;
    pack_fread(text, size, f);
    text[size] = '\0';
    if (need_uconvert(text, U_UTF8, U_CURRENT)) {
        const int length = uconvert_size(text, U_UTF8, U_CURRENT);
        auto *converted = static_cast<char *>(_AL_MALLOC(static_cast<std::size_t>(length)));
        if (!converted) {
            _AL_FREE(text);
            return false;
        }
        do_uconvert(text, U_UTF8, converted, U_CURRENT, length);
        _AL_FREE(text);
        text = converted;
    }

    // one entry longer, still ended by DAT_END
    std::size_t count = 0;
    while (list && list[count].type != DAT_END)
        ++count;
    auto *grown = static_cast<DATAFILE_PROPERTY *>(_AL_REALLOC(list, sizeof(DATAFILE_PROPERTY) * (count + 2)));
    if (!grown) {
        _AL_FREE(text);
        return false;
    }
    grown[count] = DATAFILE_PROPERTY{text, type};
    grown[count + 1] = DATAFILE_PROPERTY{nullptr, DAT_END};
    list = grown;
    return true;
}

DATAFILE *load_object_list(PACKFILE *f);

// One object's data from its chunk, by Allegro's loader for its type (raw
// bytes for a type it has none for); null when that fails.
void *load_object(PACKFILE *f, int type, long &size)
{
    PACKFILE *chunk = pack_fopen_chunk(f, FALSE);
    if (!chunk)
        return nullptr;
    size = chunk->normal.todo;
    void *loaded = nullptr;
    if (type == DAT_FILE) {
        loaded = load_object_list(chunk);
    } else if (auto *load = loader_for(type)) {
        loaded = load(chunk, size);
    } else if ((loaded = _AL_MALLOC(static_cast<std::size_t>(size > 0 ? size : 1)))) {
        if (pack_fread(loaded, size, chunk) != size || pack_ferror(chunk)) {
            _AL_FREE(loaded);
            loaded = nullptr;
        }
    }
    pack_fclose_chunk(chunk);
    return loaded;
}

// A datafile's object list, read as Allegro's own DAT_FILE loader reads it,
// which frees its array twice when an object fails to load (out of memory):
// here a failure releases everything once and gives null.
DATAFILE *load_object_list(PACKFILE *f)
{
    const long count = pack_mgetl(f);
    if (count < 0)
        return nullptr;
    auto *list = static_cast<DATAFILE *>(_AL_MALLOC(sizeof(DATAFILE) * static_cast<std::size_t>(count + 1)));
    if (!list)
        return nullptr;
    list[0] = DATAFILE{nullptr, DAT_END, 0, nullptr};

    // properties gather until the object they precede; the list ends in DAT_END at every moment
    DATAFILE_PROPERTY *properties = nullptr;
    bool failed = false;
    for (long c = 0; c < count && !failed;) {
        const auto type = static_cast<int>(pack_mgetl(f));
        if (type == DAT_PROPERTY) {
            failed = !read_property(f, properties);
            continue;
        }
        long size = 0;
        void *loaded = load_object(f, type, size);
        if (!loaded) {
            failed = true;
            continue;
        }
        list[c] = DATAFILE{loaded, type, size, properties};
        properties = nullptr;
        list[++c] = DATAFILE{nullptr, DAT_END, 0, nullptr};
    }
    destroy_properties(properties);
    if (failed) {
        unload_datafile(list);
        return nullptr;
    }
    return list;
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

std::optional<std::string> DatafileImage::check() const
{
    static const unsigned char nothing = 0;
    return check_datafile_bytes(bytes_ ? bytes_ : &nothing, size_);
}

DATAFILE *DatafileImage::load()
{
    DATAFILE *loaded = nullptr;

    // a descriptor of its own at the first byte: the packfile closes it
    const int own = memory_ < 0 ? -1 : fcntl(memory_, F_DUPFD_CLOEXEC, 0);
    if (own >= 0 && lseek(own, 0, SEEK_SET) != 0) {
        ::close(own);
    } else if (own >= 0) {
        // packfile header ("slh." stored, "slh!" LZSS over the rest), "ALL.", the objects
        if (PACKFILE *f = _pack_fdopen(own, F_READ_PACKED)) {
            if (pack_mgetl(f) == DAT_MAGIC)
                loaded = load_object_list(f);
            pack_fclose(f);
        }
    }
    release();
    return loaded;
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

std::optional<std::string> check_datafile_file(const char *path)
{
    DatafileImage image;
    if (std::optional<std::string> problem = image.read(path))
        return problem;
    return image.check();
}
