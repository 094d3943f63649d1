// strikk-render: plays one show cycle on a virtual clock and writes it as a
// video file, frame-exact and the same on every run.
#include "cycles.h"
#include "driver.h"
#include "encode.h"
#include "hashes.h"
#include "heap.h"
#include "offline.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int DEFAULT_FPS = 60;
constexpr int MAX_FPS     = 1000;
constexpr int MAX_CYCLES  = 100000;
constexpr int USAGE_STATUS = 2;

constexpr const char *USAGE =
    "usage: strikk-render [--fps N] [--cycles N] [--calm] [--share FILE] [--hashes FILE] [--stats] [OUTPUT]\n"
    "Plays one cycle of the show from data.wee in the working directory on a\n"
    "virtual clock and writes it to OUTPUT, a lossless Matroska video\n"
    "(RGB H.264 and FLAC), N frames a second (default 60).\n"
    "  --cycles N    N cycles of repeat mode, joined as the live loop plays them\n"
    "  --calm        the calm presentation: the flashing shake held back, all else the same\n"
    "  --share FILE  also write an H.264/AAC copy to FILE (MP4)\n"
    "  --hashes FILE write a fingerprint of every frame and sound chunk to FILE\n"
    "                (- for standard output); OUTPUT may then be left out\n"
    "  --stats       print the render's figures on standard output\n";

// What the command line asks for; an empty output together with non-empty hashes means a
// fingerprint-only run with no encoder.
struct Options {
    encode::Settings settings;
    std::string hashes;
    int cycles = 1;
    bool calm = false;
    bool stats = false;
};

// Every usage problem ends here, with status 2, after the problem and the full usage text are
// printed on standard error.
[[noreturn]] void usage_error(const std::string &problem)
{
    std::fprintf(stderr, "strikk-render: %s\n%s", problem.c_str(), USAGE);
    std::exit(USAGE_STATUS);
}

// A whole number in [1, max] for `option`, or a usage error.
int parse_count(const std::string &option, const char *text, int max)
{
    // errno is cleared first so an out-of-range strtol is caught. The other checks reject no
    // digits ("" or "x"), trailing text ("60fps") and values outside [1, max]. With max 1000, "0"
    // and "1001" both fail.
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > max)
        usage_error(option + " wants a whole number from 1 to " + std::to_string(max) + ", not \"" + text + "\"");
    return static_cast<int>(value);
}

Options parse(int argc, char **argv)
{
    Options options;
    options.settings.fps = DEFAULT_FPS;
    // Options are taken in order and a value option consumes the next argument, so "--hashes -"
    // reads "-" as a file name. A lone "-" elsewhere is not an option and becomes the output name.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (arg == "--fps" || arg == "--cycles" || arg == "--share" || arg == "--hashes") {
            if (i + 1 >= argc)
                usage_error(arg + " needs a value");
            if (arg == "--fps")
                options.settings.fps = parse_count(arg, argv[++i], MAX_FPS);
            else if (arg == "--cycles")
                options.cycles = parse_count(arg, argv[++i], MAX_CYCLES);
            else if (arg == "--share")
                options.settings.share = argv[++i];
            else
                options.hashes = argv[++i];
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--calm") {
            options.calm = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            usage_error("unknown option " + arg);
        } else if (options.settings.output.empty()) {
            options.settings.output = arg;
        } else {
            usage_error("one output file only");
        }
    }
    // These checks run after the whole loop, so they see the final values whatever order the
    // options came in.
    if (options.settings.output.empty() && options.hashes.empty())
        usage_error("no output file given");
    if (options.settings.output.empty() && !options.settings.share.empty())
        usage_error("--share needs an output file");
    if (!options.settings.output.empty() && options.settings.output == options.settings.share)
        usage_error("the copy to share needs a name of its own");
    return options;
}

// Interrupted: nothing half-written stays behind.
void on_signal(int sig)
{
    // Temporary files are removed first, then the default action is restored and the signal raised
    // again, so the process ends by that signal rather than by a normal exit.
    encode::abandon();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void remove_leftovers()
{
    // A plain void() wrapper so that atexit can run abandon on every normal exit, including the
    // exit from a usage error or a failed frame.
    encode::abandon();
}

// Between start-up steps: a shortage of memory in the step before ends the render here.
void before_step(const char *step)
{
    // Passed to start_up, which calls it between its steps.
    heap::exit_if_short();
    heap::set_step(step);
}

double cpu_seconds(int who)
{
    // User and system time summed; seconds and microseconds are added separately and then
    // combined.
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Figures as "key value" lines, for the benchmark.
void print_stats(double wall, double play_wall, double show_seconds)
{
    // Children's figures cover only child processes that have already been waited for, so the
    // ffmpeg lines are read after finish.
    const offline::Stats run = offline::stats();
    const encode::Figures &enc = encode::figures();
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("render.wall_s %.3f\n", wall);
    std::printf("render.show_s %.3f\n", show_seconds);
    std::printf("render.ratio %.4f\n", wall / show_seconds);
    std::printf("render.play_wall_s %.3f\n", play_wall);
    // Drawing time is what remains of the play time after mixing, conversion and piping. For
    // example, 10 s of play with 1 s mixing, 2 s converting and 3 s writing gives 4 s.
    std::printf("render.draw_s %.3f\n", play_wall - run.mix_seconds - enc.convert_seconds - enc.write_seconds);
    std::printf("render.frames %ld\n", enc.frames);
    std::printf("render.distinct_frames %ld\n", enc.distinct_frames);
    std::printf("render.screen_updates %ld\n", run.screen_updates);
    std::printf("render.calm_held %ld\n", run.calm_held);
    std::printf("render.cpu_self_s %.3f\n", cpu_seconds(RUSAGE_SELF));
    std::printf("render.cpu_ffmpeg_s %.3f\n", cpu_seconds(RUSAGE_CHILDREN));
    std::printf("render.mix_s %.3f\n", run.mix_seconds);
    std::printf("render.convert_s %.3f\n", enc.convert_seconds);
    std::printf("render.pipe_s %.3f\n", enc.write_seconds);
    std::printf("render.finish_s %.3f\n", enc.finish_seconds);
    std::printf("render.peak_rss_kb %ld\n", self.ru_maxrss);
    std::printf("render.ffmpeg_peak_rss_kb %ld\n", children.ru_maxrss);
    std::printf("render.output_bytes %lld\n", static_cast<long long>(enc.output_bytes));
}

// "cannot write FILE: reason" for the last failed call; the render's status.
int cannot_write(const std::string &file)
{
    // Must be called right after the failing call, before anything else can change errno.
    std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
    return 1;
}

// Per cycle: its wall time and the process's memory at its end.
void print_cycle_stats()
{
    const std::vector<cycles::Mark> &marks = cycles::marks();
    for (std::size_t k = 0; k < marks.size(); ++k)
        std::printf("render.cycle.%zu %.3f %ld %ld\n", k + 1, marks[k].wall_seconds, marks[k].peak_rss_kb,
                    marks[k].rss_kb);
}

// Frames and sound to the encoder, to the fingerprint list, or to both.
offline::Recorder recorder(bool encoding, std::FILE *hashes, int fps)
{
    // No list: the encoder's functions themselves. List only: the hash recorder. Both: each frame
    // and chunk goes first to the encoder, then to the list.
    if (!hashes)
        return {encode::frame, encode::sound};
    offline::Recorder listed = offline::hash_recorder(hashes, fps);
    if (!encoding)
        return listed;
    // Both lambdas hold copies of listed, which share one hash state, so frame and chunk counts
    // stay in step.
    return {[listed](const BITMAP *screen, bool changed) {
                encode::frame(screen, changed);
                listed.frame(screen, changed);
            },
            [listed](const std::int16_t *pcm, int frames) {
                encode::sound(pcm, frames);
                listed.sound(pcm, frames);
            }};
}

} // namespace

int main(int argc, char **argv)
{
    // Parsing comes first, so a usage error exits before any signal handler, start-up or file
    // exists.
    const Options options = parse(argc, argv);
    const auto started = std::chrono::steady_clock::now();

    // a stop signal ends the render by that signal from the first instant,
    // even where it came in ignored (a background job of a shell)
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGHUP, on_signal);

    // the show's own start-up, on the offline drivers: no argument plays once,
    // one argument is repeat mode
    heap::set_program("strikk-render");
    // The argument count mirrors a command line: 2 selects repeat mode for more than one cycle.
    if (start_up(options.cycles > 1 ? 2 : 1, before_step) != 0)
        return 1;

    // the encoder, and nothing left behind however the process ends
    const bool encoding = !options.settings.output.empty();
    // Registered before the encoder opens, so any later exit removes what it left.
    std::atexit(remove_leftovers);
    if (encoding && !encode::open(options.settings))
        return 1;
    std::FILE *hashes = nullptr;
    if (!options.hashes.empty()) {
        // "-" means standard output, which is flushed but never closed below.
        hashes = options.hashes == "-" ? stdout : std::fopen(options.hashes.c_str(), "w");
        if (!hashes) {
            return cannot_write(options.hashes);
        }
    }

    // the cycles, recorded from the first one's first instant
    const auto playing = std::chrono::steady_clock::now();
    offline::start_recording(options.settings.fps, recorder(encoding, hashes, options.settings.fps), options.calm);
    cycles::play(options.cycles);
    offline::stop_recording();
    // A memory shortage during play ends the render here, before any output is finished.
    heap::exit_if_short();
    const double play_wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - playing).count();
    const long frames = offline::stats().frames;
    // The show's length from the frames the clock produced; for example, 3600 frames at 60 fps
    // give 60 s.
    const double show_seconds = static_cast<double>(frames) / options.settings.fps;

    // Flush, error flag and close are each checked, so a write failure that was only buffered
    // until now still fails the run.
    if (hashes && (std::fflush(hashes) != 0 || std::ferror(hashes) || (hashes != stdout && std::fclose(hashes) != 0))) {
        return cannot_write(options.hashes);
    }
    // Without an encoder there is nothing to finish; only the few figures known without encoding
    // are printed.
    if (!encoding) {
        if (options.stats) {
            std::printf("render.frames %ld\nrender.show_s %.3f\nrender.play_wall_s %.3f\n", frames, show_seconds,
                        play_wall);
            print_cycle_stats();
        }
        return 0;
    }
    // finish reports its own failure and removes its files; only the status is left to set here.
    if (!encode::finish())
        return 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options.stats) {
        print_stats(wall, play_wall, show_seconds);
        print_cycle_stats();
    }
    // The frame count comes from the encoder's figures, while the length comes from the clock's
    // count.
    std::fprintf(stderr, "strikk-render: wrote %s (%ld frames, %.2f s at %d fps)%s%s\n",
                 options.settings.output.c_str(), encode::figures().frames, show_seconds, options.settings.fps,
                 options.settings.share.empty() ? "" : " and ", options.settings.share.c_str());
    return 0;
}
