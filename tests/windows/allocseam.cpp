// A seam for failing allocations in the Windows program, linked into a test
// build of it (strikk-allocfail.exe) whose heap (src/heap.cpp, built with
// STRIKK_HEAP_SEAM) allocates through here instead of the C runtime:
//  - every allocation of the program's own code from main on is counted;
//  - STRIKK_FAIL_ALLOC=N makes the Nth fail as an exhausted heap does (null,
//    errno ENOMEM), and with STRIKK_FAIL_ALLOC_ALL=1 every one from the Nth on;
//  - rest() ends the process with status 0 once the show has asked for
//    STRIKK_SEAM_PLAY_MS milliseconds of rest (the show played on);
//  - at a normal exit, "seam: allocations T, failed F" on standard error.
#include <allegro.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

extern "C" {
void *__real_malloc(std::size_t);
void *__real_calloc(std::size_t, std::size_t);
void *__real_realloc(void *, std::size_t);
void __real_free(void *);
void __real_rest(unsigned int ms);
}

namespace {

bool armed = false;
unsigned long counted = 0;
unsigned long failures = 0;
unsigned long fail_at = 0;  // 0: nothing fails
bool fail_all = false;
unsigned long play_ms = 0;  // 0: the show plays to its end
unsigned long rested_ms = 0;

// A whole number from the environment, 0 when unset.
unsigned long setting(const char *name)
{
    const char *text = std::getenv(name);
    return text ? std::strtoul(text, nullptr, 10) : 0;
}

// True when this allocation is to fail.
bool fails()
{
    if (!armed)
        return false;
    ++counted;
    if (fail_at != 0 && (counted == fail_at || (fail_all && counted > fail_at))) {
        ++failures;
        errno = ENOMEM;
        return true;
    }
    return false;
}

// "seam: allocations T, failed F", at a normal exit.
void report()
{
    std::fprintf(stderr, "seam: allocations %lu, failed %lu\n", counted, failures);
}

// Armed just before main, after the C++ library's and Allegro's own set-up.
const bool arming = [] {
    fail_at = setting("STRIKK_FAIL_ALLOC");
    fail_all = setting("STRIKK_FAIL_ALLOC_ALL") != 0;
    play_ms = setting("STRIKK_SEAM_PLAY_MS");
    std::atexit(report);
    armed = true;
    return true;
}();

} // namespace

extern "C" {

// The C runtime's malloc family, unless this allocation is to fail.
void *seam_malloc(std::size_t size)
{
    return fails() ? nullptr : __real_malloc(size);
}

void *seam_calloc(std::size_t count, std::size_t size)
{
    return fails() ? nullptr : __real_calloc(count, size);
}

void *seam_realloc(void *old, std::size_t size)
{
    return fails() ? nullptr : __real_realloc(old, size);
}

void seam_free(void *p)
{
    __real_free(p);
}

// Allegro's rest, ending the process once the show has rested long enough.
void __wrap_rest(unsigned int ms)
{
    rested_ms += ms;
    if (play_ms != 0 && rested_ms >= play_ms)
        std::exit(0);
    __real_rest(ms);
}

} // extern "C"
