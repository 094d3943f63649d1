// A datafile read once, checked and loaded from the same bytes: the check
// and the loader, on whatever file the platform holds the bytes in
// (datimage-linux.cpp, datimage-windows.cpp).
//
// Allegro 4.4 loads datafiles only from its own file-backed
// packfiles: a packfile from pack_fopen_vtable cannot open the chunks every
// object is stored in, so the loader is handed a packfile on a descriptor of
// the held file instead, and runs exactly the steps load_datafile runs
// after opening a file by name.
#include "datimage.h"

#include "datcheck.h"

#include <allegro/internal/aintern.h>

namespace {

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

std::string DatafileImage::too_large(std::uint64_t size)
{
    return "datafile of " + std::to_string(size) + " bytes, more than " + std::to_string(DATAFILE_MAX_BYTES);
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
    if (const int own = own_descriptor(); own >= 0) {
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

std::optional<std::string> check_datafile_file(const char *path)
{
    DatafileImage image;
    if (std::optional<std::string> problem = image.read(path))
        return problem;
    return image.check();
}
