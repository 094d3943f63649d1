// findfile_test.exe: Allegro's file search through the program's own
// (src/findfile-windows.cpp) when the C runtime's search handles lie above
// 4 GB, as Wine 10's do (0x7ffffe3215c0 was one): msvcrt's search routines are
// reached through a stand-in that moves every handle up to where its low 32
// bits, read as a `long`, are negative. Prints one line per case and ends with
// status 1 when a case fails.
// Usage: findfile_test.exe DIR (DIR holds exactly a.dat, b.dat and c.txt)
#include <allegro.h>
#include <winalleg.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <io.h>
#include <string>

namespace {

constexpr std::intptr_t HIGH = 0x7fff80000000;
constexpr std::intptr_t NO_HANDLE = -1;

using First = std::intptr_t(__cdecl *)(const char *, struct __finddata64_t *);
using Next = int(__cdecl *)(std::intptr_t, struct __finddata64_t *);
using Close = int(__cdecl *)(std::intptr_t);

// msvcrt's own routine `name`, as the type T
template <typename T> T msvcrt(const char *name)
{
    return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("msvcrt.dll"), name)));
}

// msvcrt's search with its handle moved above 4 GB
std::intptr_t __cdecl high_first(const char *pattern, struct __finddata64_t *data)
{
    const std::intptr_t h = msvcrt<First>("_findfirst64")(pattern, data);
    return h == NO_HANDLE ? NO_HANDLE : h + HIGH;
}

int __cdecl high_next(std::intptr_t h, struct __finddata64_t *data)
{
    return msvcrt<Next>("_findnext64")(h - HIGH, data);
}

int __cdecl high_close(std::intptr_t h)
{
    return msvcrt<Close>("_findclose")(h - HIGH);
}

int failures = 0;

void expect(bool ok, const std::string &what)
{
    std::printf("%s %s\n", ok ? "ok" : "FAIL", what.c_str());
    failures += ok ? 0 : 1;
}

int count_file(const char *, int, void *param)
{
    ++*static_cast<int *>(param);
    return 0;
}

} // namespace

// the import slots the search code calls msvcrt through, pointing at the stand-ins
extern "C" {
void *__imp__findfirst64 = reinterpret_cast<void *>(&high_first);
void *__imp__findnext64 = reinterpret_cast<void *>(&high_next);
void *__imp__findclose = reinterpret_cast<void *>(&high_close);
}

int main(int argc, char **argv)
{
    if (argc != 2 || install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fputs("usage: findfile_test.exe DIR\n", stderr);
        return 2;
    }
    set_filename_encoding(U_ASCII);
    const std::string dir = argv[1];
    expect(file_exists((dir + "/a.dat").c_str(), FA_ALL, nullptr), "file_exists finds a.dat");
    expect(!file_exists((dir + "/missing.dat").c_str(), FA_ALL, nullptr), "file_exists does not find missing.dat");
    int count = 0;
    const int listed = for_each_file_ex((dir + "/*.dat").c_str(), 0, FA_DIREC, count_file, &count);
    expect(listed == 2 && count == 2, "for_each_file_ex lists the 2 .dat files (" + std::to_string(count) + ")");
    al_ffblk info;
    const bool first = al_findfirst((dir + "/c.*").c_str(), &info, FA_ALL) == 0;
    expect(first && std::string(info.name) == "c.txt" && info.size == 3, "al_findfirst gives c.txt of 3 bytes");
    if (first) {
        expect(al_findnext(&info) != 0, "al_findnext ends the search");
        al_findclose(&info);
    }
    return failures == 0 ? 0 : 1;
}
