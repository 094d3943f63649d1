// What the show's core expects of a Debian system and emscripten's C library
// does otherwise or lacks: glibc's random numbers, and sealable memory files.
#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// glibc's TYPE_3 additive generator: 31 words, the second tap 3 behind
constexpr int DEGREE      = 31;
constexpr int SEPARATION  = 3;
constexpr int DISCARDS    = DEGREE * 10;

std::int32_t state[DEGREE];
int front = SEPARATION;
int rear = 0;

// One step of the generator: glibc's random_r.
int next_random()
{
    const std::uint32_t value = static_cast<std::uint32_t>(state[front]) + static_cast<std::uint32_t>(state[rear]);
    state[front] = static_cast<std::int32_t>(value);
    if (++front >= DEGREE) {
        front = 0;
        ++rear;
    } else if (++rear >= DEGREE) {
        rear = 0;
    }
    return static_cast<int>(value >> 1);
}

// glibc's srandom_r: the words from a Lehmer sequence, then 310 steps discarded.
void seed_random(unsigned int seed)
{
    if (seed == 0)
        seed = 1;
    std::int32_t word = static_cast<std::int32_t>(seed);
    state[0] = word;
    for (int i = 1; i < DEGREE; ++i) {
        const std::int32_t hi = word / 127773;
        const std::int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0)
            word += 2147483647;
        state[i] = word;
    }
    front = SEPARATION;
    rear = 0;
    for (int i = 0; i < DISCARDS; ++i)
        next_random();
}

// glibc seeds with 1 before any srand
const bool seeded = (seed_random(1), true);

int memory_files = 0;

} // namespace

extern "C" {

// rand and srand as glibc has them, so the show draws the same numbers as on Debian.
int rand(void)
{
    (void)seeded;
    return next_random();
}

void srand(unsigned int seed)
{
    seed_random(seed);
}

// A memory file: a file of the in-memory file system under a name of its own
// (a duplicate of its descriptor reopens it by that name, so it keeps one).
int memfd_create(const char *, unsigned int)
{
    const std::string name = "/tmp/.memfd-" + std::to_string(++memory_files);
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

int __real_fcntl(int fd, int cmd, ...);

// fcntl, with seal requests accepted: nothing else in this process writes the
// file once the datafile is in it.
int __wrap_fcntl(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    const long arg = va_arg(args, long);
    va_end(args);
    if (cmd == F_ADD_SEALS)
        return 0;
    if (cmd == F_GET_SEALS)
        return F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    return __real_fcntl(fd, cmd, arg);
}

// Allegro's own driver lists, which a platform of Allegro's would fill: empty,
// since the back end's system driver hands out all the drivers.
_DRIVER_INFO _gfx_driver_list[]      = {{0, nullptr, 0}};
_DRIVER_INFO _digi_driver_list[]     = {{0, nullptr, 0}};
_DRIVER_INFO _midi_driver_list[]     = {{0, nullptr, 0}};
_DRIVER_INFO _joystick_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _timer_driver_list[]    = {{0, nullptr, 0}};
_DRIVER_INFO _keyboard_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _mouse_driver_list[]    = {{0, nullptr, 0}};
}
