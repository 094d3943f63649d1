// A seam for failing allocations, linked into a program the tests run:
//  - the system allocator under the program's heap (src/heap.cpp) is wrapped
//    at link time, so every allocation of the process (Allegro's, X's, ALSA's,
//    the C library's and the C++ library's) passes here; each is counted from
//    main on;
//  - STRIKK_FAIL_ALLOC=N makes the Nth allocation fail as an exhausted system
//    heap does (null, errno ENOMEM), and with STRIKK_FAIL_ALLOC_ALL=1 every
//    allocation from the Nth on;
//  - STRIKK_SEAM_TRACE=N prints the call stack of the Nth allocation;
//  - rest() ends the process with status 0 once the show has asked for
//    STRIKK_SEAM_PLAY_MS milliseconds of rest (the show played on), and with
//    STRIKK_SEAM_INSTANT=1 returns at once instead of waiting;
//  - each start-up step is reported as "seam: step NAME after N allocations";
//  - STRIKK_SEAM_HOLD=STEP:FILE holds the main thread before STEP until FILE
//    exists (10 s at most), so a test can act while start-up stands there;
//  - at a normal exit, "seam: allocations T, failed F" on standard error.
// Under AddressSanitizer the system allocator is its interceptors, which the
// heap calls by name and this seam wraps the same way; a preloaded allocator
// would not mix with the sanitizer's runtime, a link-time seam does. The C++
// library's operator new is then the sanitizer's own and is not failed here.
#include <allegro.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <execinfo.h>
#include <string>
#include <unistd.h>

// the functions src/heap.cpp allocates with
#if defined(__SANITIZE_ADDRESS__)
#define SYSTEM(name) __interceptor_##name
#else
#define SYSTEM(name) __libc_##name
#endif
#define WRAP_(name) __wrap_##name
#define WRAP(name) WRAP_(name)
#define REAL_(name) __real_##name
#define REAL(name) REAL_(name)

extern "C" {
void *REAL(SYSTEM(malloc))(std::size_t);
void *REAL(SYSTEM(calloc))(std::size_t, std::size_t);
void *REAL(SYSTEM(realloc))(void *, std::size_t);
void *REAL(SYSTEM(memalign))(std::size_t, std::size_t);
void __real_rest(unsigned int ms);
}

namespace {

// counting starts when main is near: this file's constructor runs after every library's
// (plain words under atomic builtins, which stay inline where nothing is instrumented)
bool armed = false;
unsigned long counted = 0;
unsigned long failures = 0;
unsigned long fail_at = 0;      // 0: nothing fails
unsigned long trace_at = 0;     // 0: no call stack
bool fail_all_after = false;
unsigned long play_ms = 0;      // 0: no limit
bool instant = false;
unsigned long played_ms = 0;

// Reads a whole number from the environment, 0 when unset.
unsigned long number(const char *name)
{
    const char *text = std::getenv(name);
    return text ? std::strtoul(text, nullptr, 10) : 0;
}

// Writes "seam: allocations T, failed F" without allocating.
void report()
{
    char line[96];
    const int n = std::snprintf(line, sizeof line, "seam: allocations %lu, failed %lu\n", __atomic_load_n(&counted, __ATOMIC_RELAXED),
                                __atomic_load_n(&failures, __ATOMIC_RELAXED));
    if (n > 0 && write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) {
        // nothing to be done about a closed standard error
    }
}

__attribute__((constructor)) void arm()
{
    fail_at = number("STRIKK_FAIL_ALLOC");
    trace_at = number("STRIKK_SEAM_TRACE");
    fail_all_after = number("STRIKK_FAIL_ALLOC_ALL") != 0;
    play_ms = number("STRIKK_SEAM_PLAY_MS");
    instant = number("STRIKK_SEAM_INSTANT") != 0;
    std::atexit(report);
    __atomic_store_n(&armed, true, __ATOMIC_RELEASE);
}

// True when this allocation is to fail; counts it. Not instrumented: the
// sanitizer's runtime allocates before its shadow memory is in place.
__attribute__((no_sanitize("address"))) bool should_fail()
{
    if (!__atomic_load_n(&armed, __ATOMIC_ACQUIRE))
        return false;
    const unsigned long n = __atomic_add_fetch(&counted, 1, __ATOMIC_RELAXED);
    if (n == trace_at) {
        void *frames[32];
        backtrace_symbols_fd(frames, backtrace(frames, 32), STDERR_FILENO);
    }
    if (fail_at == 0 || n < fail_at || (n > fail_at && !fail_all_after))
        return false;
    __atomic_add_fetch(&failures, 1, __ATOMIC_RELAXED);
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" {

// the system allocator, failing when told to
__attribute__((no_sanitize("address"))) void *WRAP(SYSTEM(malloc))(std::size_t size)
{
    return should_fail() ? nullptr : REAL(SYSTEM(malloc))(size);
}

__attribute__((no_sanitize("address"))) void *WRAP(SYSTEM(calloc))(std::size_t count, std::size_t size)
{
    return should_fail() ? nullptr : REAL(SYSTEM(calloc))(count, size);
}

__attribute__((no_sanitize("address"))) void *WRAP(SYSTEM(realloc))(void *old, std::size_t size)
{
    return should_fail() ? nullptr : REAL(SYSTEM(realloc))(old, size);
}

__attribute__((no_sanitize("address"))) void *WRAP(SYSTEM(memalign))(std::size_t alignment, std::size_t size)
{
    return should_fail() ? nullptr : REAL(SYSTEM(memalign))(alignment, size);
}

void _ZN4heap8set_stepEPKc(const char *step);
void __real__ZN4heap8set_stepEPKc(const char *step);

// heap::set_step, reported
void __wrap__ZN4heap8set_stepEPKc(const char *step)
{
    char line[128];
    const int n = std::snprintf(line, sizeof line, "seam: step %s after %lu allocations\n", step,
                                __atomic_load_n(&counted, __ATOMIC_RELAXED));
    if (n > 0 && write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) {
        // nothing to be done about a closed standard error
    }
    __real__ZN4heap8set_stepEPKc(step);

    // held here while the test wants it
    const char *hold = std::getenv("STRIKK_SEAM_HOLD");
    const char *colon = hold ? std::strchr(hold, ':') : nullptr;
    if (!colon || std::string(hold, colon) != step)
        return;
    for (int i = 0; i < 1000 && access(colon + 1, F_OK) != 0; ++i)
        usleep(10000);
}

void __wrap_rest(unsigned int ms)
{
    played_ms += ms;
    if (play_ms != 0 && played_ms >= play_ms) {
        std::fprintf(stderr, "seam: played on\n");
        std::exit(0);
    }
    if (!instant)
        __real_rest(ms);
}

} // extern "C"
