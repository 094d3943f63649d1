// The calm filter's cost per refresh: one cycle of the show on the offline
// back end, each 1/60 s frame's screen handed to a calm::Filter as the
// desktop's display thread hands it its copy, timed per call. Prints
// "key value" lines: calls, mean, 99th percentile and longest call in
// microseconds of the thread's CPU time (a busy machine's waits left out),
// for all calls and for those where the screen had changed.
#include "calm.h"
#include "driver.h"
#include "offline.h"

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int FPS = 60;

double cpu_us()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// Mean, 99th percentile and longest of `us`, as key value lines under `name`.
void report(const char *name, std::vector<double> us)
{
    if (us.empty())
        return;
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (const double v : us)
        sum += v;
    std::printf("calm.%s.calls %zu\n", name, us.size());
    std::printf("calm.%s.mean_us %.1f\n", name, sum / static_cast<double>(us.size()));
    std::printf("calm.%s.p99_us %.1f\n", name, us[us.size() * 99 / 100]);
    std::printf("calm.%s.max_us %.1f\n", name, us.back());
}

} // namespace

int main()
{
    if (start_up(1) != 0)
        return 1;
    calm::Filter filter;
    std::vector<double> all, changed;
    long frame = 0;
    offline::Recorder recorder{[&](const BITMAP *picture, bool is_changed) {
                                   const auto *pixels = reinterpret_cast<const std::uint16_t *>(picture->line[0]);
                                   const std::int64_t us = frame++ * 1'000'000 / FPS;
                                   const double start = cpu_us();
                                   filter.show(pixels, us);
                                   const double took = cpu_us() - start;
                                   all.push_back(took);
                                   if (is_changed)
                                       changed.push_back(took);
                               },
                               [](const std::int16_t *, int) {}};
    offline::start_recording(FPS, recorder);
    play_show();
    offline::stop_recording();
    report("all", all);
    report("changed", changed);
    std::printf("calm.held %ld\n", filter.held());
    return 0;
}
