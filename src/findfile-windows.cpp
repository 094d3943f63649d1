// Allegro's directory search on Windows, in place of its own (linked with
// --wrap=al_findfirst, al_findnext and al_findclose): Allegro keeps the C
// runtime's search handle, an intptr_t, in a 32-bit `long` on Win64. A C
// runtime whose handles lie above 4 GB (Wine 10's msvcrt) then has every search
// fail, file_exists says no, and the instruments in patches.dat are never
// found: the show plays without its music. Here the handle keeps its width.
#include <allegro.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <io.h>

namespace {

// Allegro's search record with a handle of full width; the results come first,
// where al_ffblk_get_size (still Allegro's) reads the size.
struct Search {
    union {
        struct _finddata_t a;
        struct _wfinddata_t w;
    } data;
    std::intptr_t handle;
    int attrib;
};

constexpr std::intptr_t NO_HANDLE = -1;
// attributes a search never filters out: every bit past Allegro's FA_ ones
// (Windows' NTFS flags and any added later), as Allegro has it
constexpr int ALWAYS_ALLOWED = static_cast<int>(0xFFFFFF00u);

bool wide()
{
    return get_filename_encoding() == U_UNICODE;
}

unsigned found_attrib(const Search &s)
{
    return wide() ? s.data.w.attrib : s.data.a.attrib;
}

// The found file into Allegro's record, as Allegro's fill_ffblk does.
void fill(al_ffblk *info, const Search &s)
{
    if (!wide()) {
        info->attrib = static_cast<int>(s.data.a.attrib);
        info->time = s.data.a.time_write;
        info->size = s.data.a.size;
        do_uconvert(s.data.a.name, U_ASCII, info->name, U_CURRENT, sizeof info->name);
    } else {
        info->attrib = static_cast<int>(s.data.w.attrib);
        info->time = s.data.w.time_write;
        info->size = s.data.w.size;
        do_uconvert(reinterpret_cast<const char *>(s.data.w.name), U_UNICODE, info->name, U_CURRENT,
                    sizeof info->name);
    }
}

// The next entry whose attributes the search allows; false at the end.
bool next_allowed(Search &s)
{
    do {
        const int status = wide() ? _wfindnext(s.handle, &s.data.w) : _findnext(s.handle, &s.data.a);
        if (status != 0) {
            *allegro_errno = errno;
            return false;
        }
    } while (found_attrib(s) & ~static_cast<unsigned>(s.attrib));
    return true;
}

} // namespace

extern "C" {

// Starts a search for `pattern`; 0 with the first allowed entry in `info`, else -1.
int __wrap_al_findfirst(const char *pattern, al_ffblk *info, int attrib)
{
    auto *s = static_cast<Search *>(std::malloc(sizeof(Search)));
    if (!s) {
        *allegro_errno = ENOMEM;
        return -1;
    }
    info->ff_data = s;
    s->attrib = attrib | ALWAYS_ALLOWED;
    errno = *allegro_errno = 0;
    char converted[1024];
    if (!wide())
        s->handle = _findfirst(uconvert(pattern, U_CURRENT, converted, U_ASCII, sizeof converted), &s->data.a);
    else
        s->handle = _wfindfirst(reinterpret_cast<const wchar_t *>(
                                    uconvert(pattern, U_CURRENT, converted, U_UNICODE, sizeof converted)),
                                &s->data.w);
    if (s->handle == NO_HANDLE) {
        *allegro_errno = errno;
        std::free(s);
        info->ff_data = nullptr;
        return -1;
    }
    if ((found_attrib(*s) & ~static_cast<unsigned>(s->attrib)) && !next_allowed(*s)) {
        _findclose(s->handle);
        std::free(s);
        info->ff_data = nullptr;
        return -1;
    }
    fill(info, *s);
    return 0;
}

// The next allowed entry of a search into `info`: 0, or -1 at its end.
int __wrap_al_findnext(al_ffblk *info)
{
    auto *s = static_cast<Search *>(info->ff_data);
    if (!next_allowed(*s))
        return -1;
    fill(info, *s);
    return 0;
}

// Ends a search.
void __wrap_al_findclose(al_ffblk *info)
{
    if (auto *s = static_cast<Search *>(info->ff_data)) {
        _findclose(s->handle);
        std::free(s);
        info->ff_data = nullptr;
    }
}

} // extern "C"
