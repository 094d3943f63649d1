// The malloc family of the desktop programs, over the system allocator with a
// reserve behind it. Where the C library lets a program replace malloc
// (glibc), and on Windows, where the linker routes every call of the
// program's own objects (Allegro's and the C++ library's included) here
// (--wrap=malloc,calloc,realloc,free; the DLLs keep their own heaps); not
// under ThreadSanitizer, whose runtime keeps its allocator to itself.
// Elsewhere the system allocator is used as it is.
#include "heap.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <unistd.h>

#if defined(__GLIBC__) && !defined(__SANITIZE_THREAD__)
#define HEAP_RESERVE 1
#define ENTRY(name) name

// the allocator underneath: the C library's, or a sanitizer's, which the
// sanitizer's runtime would otherwise have put in place of malloc
extern "C" {
#if defined(__SANITIZE_ADDRESS__)
void *__interceptor_malloc(std::size_t);
void *__interceptor_calloc(std::size_t, std::size_t);
void *__interceptor_realloc(void *, std::size_t);
void __interceptor_free(void *);
void *__interceptor_memalign(std::size_t, std::size_t);
std::size_t __interceptor_malloc_usable_size(void *);
#define SYSTEM(name) __interceptor_##name
#else
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
void *__libc_memalign(std::size_t, std::size_t);
#define SYSTEM(name) __libc_##name
#define __libc_malloc_usable_size malloc_usable_size
#endif
}

#elif defined(_WIN32)
#define HEAP_RESERVE 1
#define ENTRY(name) __wrap_##name

// the C runtime's allocator, reached past the linker's wrap; the test build
// puts a seam in its place (STRIKK_HEAP_SEAM)
#if defined(STRIKK_HEAP_SEAM)
#define SYSTEM(name) seam_##name
#else
#define SYSTEM(name) __real_##name
#endif
extern "C" {
void *SYSTEM(malloc)(std::size_t);
void *SYSTEM(calloc)(std::size_t, std::size_t);
void *SYSTEM(realloc)(void *, std::size_t);
void SYSTEM(free)(void *);
}
#define SYSTEM_USABLE_SIZE _msize
#define STDERR_FILENO 2

#endif

#if defined(HEAP_RESERVE)

namespace {

// enough for the largest allocation start-up makes outside the datafile's
// pictures, and for the exit handlers after a shortage
constexpr std::size_t RESERVE_BYTES = 4u << 20;
constexpr std::size_t BLOCK_ALIGN = 16;
constexpr const char *NO_STEP = "start";

// the reserve, handed out once and never reused; a block's size sits in the
// 16 bytes before it
alignas(BLOCK_ALIGN) unsigned char reserve[RESERVE_BYTES];
std::atomic<std::size_t> reserve_used{0};

const char *program_name = "strikk";
std::atomic<const char *> current_step{NO_STEP};
std::atomic<const char *> short_step{nullptr};
std::atomic<bool> reported{false};

__attribute__((no_sanitize("address"))) bool in_reserve(const void *p)
{
    const auto *b = static_cast<const unsigned char *>(p);
    return b >= reserve && b < reserve + RESERVE_BYTES;
}

// Writes the out-of-memory message once, without allocating.
__attribute__((no_sanitize("address"))) void report(const char *step)
{
    if (reported.exchange(true))
        return;
    char line[160];
    const int n = std::snprintf(line, sizeof line, "%s: out of memory during %s\n", program_name, step);
    if (n > 0 && write(STDERR_FILENO, line, static_cast<std::size_t>(n)) < 0) {
        // standard error is gone: the status still says it
    }
}

// A block of the reserve for an allocation the system refused; the step is
// noted. When the reserve cannot hold it either, the process ends at once.
__attribute__((no_sanitize("address"))) void *from_reserve(std::size_t size, std::size_t alignment)
{
    const char *none = nullptr;
    short_step.compare_exchange_strong(none, current_step.load());
    if (alignment < BLOCK_ALIGN)
        alignment = BLOCK_ALIGN;
    const std::size_t rounded = (size + BLOCK_ALIGN - 1) / BLOCK_ALIGN * BLOCK_ALIGN;
    std::size_t used = reserve_used.load();
    for (;;) {
        const std::size_t start = (used + BLOCK_ALIGN + alignment - 1) / alignment * alignment;
        if (size > RESERVE_BYTES || start + rounded > RESERVE_BYTES) {
            report(short_step.load());
            _exit(1);
        }
        if (reserve_used.compare_exchange_weak(used, start + rounded)) {
            std::memcpy(reserve + start - sizeof(std::size_t), &size, sizeof size);
            return reserve + start;
        }
    }
}

__attribute__((no_sanitize("address"))) std::size_t reserve_block_size(const void *p)
{
    std::size_t size = 0;
    std::memcpy(&size, static_cast<const unsigned char *>(p) - sizeof size, sizeof size);
    return size;
}

} // namespace

// Not instrumented: the sanitizer's runtime allocates before its shadow memory is in place.
#define NOT_INSTRUMENTED __attribute__((no_sanitize("address")))

extern "C" {

// The system's block, or one of the reserve when the system refuses.
NOT_INSTRUMENTED void *ENTRY(malloc)(std::size_t size)
{
    if (void *p = SYSTEM(malloc)(size))
        return p;
    return from_reserve(size, BLOCK_ALIGN);
}

// Zeroed, as malloc; null only when count * size overflows.
NOT_INSTRUMENTED void *ENTRY(calloc)(std::size_t count, std::size_t size)
{
    if (void *p = SYSTEM(calloc)(count, size))
        return p;
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    return from_reserve(count * size, BLOCK_ALIGN);  // the reserve is zeroed and never reused
}

// Moves a reserve block to a new one; the system's are resized, or moved into the reserve.
NOT_INSTRUMENTED void *ENTRY(realloc)(void *old, std::size_t size)
{
    if (old && in_reserve(old)) {
        void *p = ENTRY(malloc)(size);
        const std::size_t had = reserve_block_size(old);
        std::memcpy(p, old, had < size ? had : size);
        return p;
    }
    if (void *p = SYSTEM(realloc)(old, size))
        return p;
    if (old && size == 0)
        return nullptr;
    void *p = from_reserve(size, BLOCK_ALIGN);
    if (old) {
#if defined(SYSTEM_USABLE_SIZE)
        const std::size_t had = SYSTEM_USABLE_SIZE(old);
#else
        const std::size_t had = SYSTEM(malloc_usable_size)(old);
#endif
        std::memcpy(p, old, had < size ? had : size);
        SYSTEM(free)(old);
    }
    return p;
}

// Returns a system block; reserve blocks are never reused.
NOT_INSTRUMENTED void ENTRY(free)(void *p)
{
    if (p && !in_reserve(p))
        SYSTEM(free)(p);
}

#if defined(__GLIBC__)
// Aligned, as malloc.
NOT_INSTRUMENTED void *memalign(std::size_t alignment, std::size_t size)
{
    if (void *p = SYSTEM(memalign)(alignment, size))
        return p;
    return from_reserve(size, alignment);
}

// The aligned forms, all through memalign.
NOT_INSTRUMENTED void *aligned_alloc(std::size_t alignment, std::size_t size)
{
    return memalign(alignment, size);
}

NOT_INSTRUMENTED int posix_memalign(void **out, std::size_t alignment, std::size_t size)
{
    if (alignment < sizeof(void *) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    *out = memalign(alignment, size);
    return 0;
}

NOT_INSTRUMENTED void *valloc(std::size_t size)
{
    return memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
}

NOT_INSTRUMENTED void *pvalloc(std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return memalign(page, (size + page - 1) / page * page);
}
#endif

} // extern "C"

#endif

namespace heap {

#if defined(HEAP_RESERVE)

void set_program(const char *name)
{
    program_name = name;
}

void set_step(const char *step)
{
    current_step.store(step);
}

const char *ran_short_in()
{
    return short_step.load();
}

void exit_if_short()
{
    if (const char *step = short_step.load()) {
        report(step);
        std::exit(1);
    }
}

#else

void set_program(const char *) {}
void set_step(const char *) {}
const char *ran_short_in() { return nullptr; }
void exit_if_short() {}

#endif

} // namespace heap
