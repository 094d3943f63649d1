// glibc's rand and srand, for C libraries that draw other numbers for the
// same seed (emscripten's, Windows' msvcrt): the noise, the chase and the
// shake then draw what they draw on Debian.
#include <cstdint>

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

} // extern "C"
