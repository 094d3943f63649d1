// flashcheck: judges a video's flashing as a 60 Hz display shows it, by the
// general and red flash thresholds (flash.h), and prints the worst share of a
// 10-degree field that flashes in each second of it.
#include "flash.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>
#include <utility>
#include <vector>

// The children started by posix_spawnp get this process's environment through this pointer.
extern char **environ;

namespace {

// These exit statuses match the usage text: 0 passes, 1 fails, and 2 covers every refusal from
// usage_error and bad_input.
constexpr int PASS_STATUS = 0;
constexpr int FAIL_STATUS = 1;
constexpr int BAD_INPUT_STATUS = 2;
// Each side is capped, so one RGB24 picture is at most 16384 * 16384 * 3 = 805,306,368 bytes, and
// measure holds two of them.
constexpr int MAX_SIDE = 16384;
constexpr int MAX_CELL = 1024;
constexpr double PERCENT = 100.0;
// This is 1 MiB, the size asked of the ffmpeg pipe through F_SETPIPE_SZ.
constexpr int PIPE_BYTES = 1 << 20;

constexpr const char *USAGE =
    "usage: flashcheck [--share S] [--cell N] VIDEO\n"
    "       flashcheck [--share S] [--cell N] --raw WIDTHxHEIGHT [FILE]\n"
    "Judges the flashing of VIDEO (decoded by ffmpeg at 60 pictures a second,\n"
    "as a 60 Hz display shows it) or of raw RGB24 pictures, one per 1/60 s,\n"
    "from FILE or standard input. Prints, per second, the largest share of a\n"
    "10-degree field (a third of the picture each way) whose areas flash more\n"
    "than three times in a second, by the general and the red flash rule;\n"
    "then the verdict. Status 0 passes, 1 fails, 2 is bad input.\n"
    "  --share S   the share of a field that fails (default 0.25)\n"
    "  --cell N    cells of N pixels a side (default: 0.2 degree of the picture)\n"
    "  --stats     also print the time taken, flashcheck's and ffmpeg's\n";

struct Options {
    std::string input;  // a video, or with raw a file ("-" or empty: standard input)
    bool raw = false;
    bool stats = false;
    int width = 0, height = 0;
    double share = flash::FIELD_SHARE_LIMIT;
    // It stays 0 when --cell is not given, and is passed as it stands to flash::Geometry::of.
    int cell = 0;
};

// Used for command-line mistakes, so the usage text follows the problem; bad_input reports input
// faults without it.
[[noreturn]] void usage_error(const std::string &problem)
{
    std::fprintf(stderr, "flashcheck: %s\n%s", problem.c_str(), USAGE);
    std::exit(BAD_INPUT_STATUS);
}

[[noreturn]] void bad_input(const std::string &problem)
{
    std::fprintf(stderr, "flashcheck: %s\n", problem.c_str());
    std::exit(BAD_INPUT_STATUS);
}

// WIDTHxHEIGHT, each from 1 to MAX_SIDE
std::optional<std::pair<int, int>> parse_size(const std::string &text)
{
    int w = 0, h = 0;
    char tail = 0;
    // The trailing %c makes sscanf return 3 when anything follows the height, so "640x480p" is
    // refused while "640x480" gives exactly 2; negative sides pass %d but fail the range test.
    if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > MAX_SIDE || h > MAX_SIDE)
        return std::nullopt;
    return std::pair{w, h};
}

Options parse(int argc, char **argv)
{
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(USAGE, stdout);
            std::exit(PASS_STATUS);
        } else if (arg == "--stats") {
            o.stats = true;
        } else if (arg == "--share" || arg == "--cell" || arg == "--raw") {
            if (i + 1 >= argc)
                usage_error(arg + " needs a value");
            const std::string value = argv[++i];
            char *end = nullptr;
            if (arg == "--share") {
                o.share = std::strtod(value.c_str(), &end);
                // No digits leaves end at the start and trailing text leaves *end non-zero; the
                // negated comparison also refuses NaN, since every comparison with NaN is false.
                if (end == value.c_str() || *end != '\0' || !(o.share > 0.0 && o.share <= 1.0))
                    usage_error("--share wants a number above 0 and up to 1, not \"" + value + "\"");
            } else if (arg == "--cell") {
                const long cell = std::strtol(value.c_str(), &end, 10);
                // The range test keeps the value within int, so the cast below cannot overflow.
                if (end == value.c_str() || *end != '\0' || cell < 1 || cell > MAX_CELL)
                    usage_error("--cell wants a whole number of pixels from 1 to " + std::to_string(MAX_CELL) +
                                ", not \"" + value + "\"");
                o.cell = static_cast<int>(cell);
            } else {
                const auto size = parse_size(value);
                if (!size)
                    usage_error("--raw wants WIDTHxHEIGHT, not \"" + value + "\"");
                o.raw = true;
                std::tie(o.width, o.height) = *size;
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            usage_error("unknown option " + arg);
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.size() > 1)
        usage_error("one input at most");
    // Only video mode needs a name; in raw mode a missing input means standard input.
    if (!o.raw && rest.empty())
        usage_error("no video given");
    if (!rest.empty())
        o.input = rest[0];
    return o;
}

// a child with its standard output on a pipe; stderr_to_pipe also sends its errors there
struct Child {
    pid_t pid = -1;
    // This is the read end of the pipe; finish sets it to -1 after closing it.
    int out = -1;
    double cpu_seconds = 0.0;  // user and system time, once finished
};

Child spawn(const std::vector<std::string> &args, bool stderr_to_pipe)
{
    int fds[2];
    if (pipe(fds) != 0)
        bad_input(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child drops its copy of the read end, and after the dup2 calls it drops the original
    // write end, so it holds the pipe only as standard output (and standard error).
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (stderr_to_pipe)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    Child child;
    // posix_spawnp looks argv[0] up on PATH and returns an error number instead of setting errno,
    // which is why err goes to strerror.
    const int err = posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or reads would never see end-of-file after the child
    // exits.
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        bad_input("cannot run " + args[0] + ": " + std::strerror(err) + " (Debian: apt install ffmpeg)");
    }
    child.out = fds[0];
    return child;
}

// user and system time of a resource usage
double cpu_seconds(const rusage &usage)
{
    // For example, 2 s and 500000 µs give 2.5 s.
    const auto seconds = [](const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// the child's exit status, or 128 + its signal
int finish(Child &child)
{
    // Closing the read end first means a child that is still writing gets SIGPIPE or EPIPE instead
    // of blocking on a full pipe, so wait4 can return.
    if (child.out >= 0)
        close(child.out);
    child.out = -1;
    int status = 0;
    rusage usage{};
    while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    child.cpu_seconds = cpu_seconds(usage);
    // A child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// up to size bytes from fd; fewer only at its end
std::size_t read_full(int fd, std::uint8_t *data, std::size_t size)
{
    std::size_t got = 0;
    // Pipe reads may return less than asked, so this loops until the picture is full, the input
    // ends, or a read fails.
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // A read error ends the program with status 2.
            bad_input(std::string("cannot read the pictures: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// everything the child writes, then its status
std::pair<int, std::string> capture(const std::vector<std::string> &args)
{
    // Standard error shares the pipe, so ffprobe's error text comes back as the captured text.
    Child child = spawn(args, true);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(child.out, buf, sizeof buf);
        if (n > 0)
            text.append(buf, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    const int status = finish(child);
    // Trailing line ends must go, because parse_size's %c would catch a "\n" after "1920x1080" and
    // refuse it.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return {status, text};
}

// the first video stream's size, by ffprobe
std::pair<int, int> probe_size(const std::string &video)
{
    const auto [status, text] = capture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                         "stream=width,height", "-of", "csv=p=0:s=x", "--", video});
    const auto size = parse_size(text);
    // With error text on the same pipe, a failing probe usually does not parse as a size; that
    // text is appended to the message.
    if (status != 0 || !size)
        bad_input(video + ": not a video ffmpeg can read" + (text.empty() ? "" : ": " + text));
    return *size;
}

// each second's worst shares
struct Second {
    flash::Share worst;
};

// the worst shares of each second of pictures read from fd, each frame of
// width x height, packed RGB24 or (planar) three planes in ffmpeg's gbrp order
std::vector<Second> measure(int fd, const flash::Geometry &geometry, bool planar, long &frames)
{
    // The width is cast to size_t before multiplying, so the product never overflows int;
    // 1920x1080 gives 6,220,800 bytes.
    const std::size_t frame_bytes = static_cast<std::size_t>(geometry.width) * geometry.height * 3;
    std::vector<std::uint8_t> current(frame_bytes), previous(frame_bytes);
    flash::Picture picture(geometry);
    flash::Meter meter(geometry);
    std::vector<Second> seconds;
    frames = 0;
    for (;;) {
        // picture: read, and reduced only when it differs from the one before
        const std::size_t got = read_full(fd, current.data(), frame_bytes);
        if (got == 0)
            break;
        if (got < frame_bytes)
            bad_input("the input ends inside picture " + std::to_string(frames) + " (" + std::to_string(got) +
                      " of its " + std::to_string(frame_bytes) + " bytes): not " + std::to_string(geometry.width) +
                      "x" + std::to_string(geometry.height) + " RGB24");
        // A picture that repeats the one before keeps the reduction already in picture; ffmpeg's
        // fps filter makes such repeats when it fills 60 pictures a second.
        if (frames == 0 || current != previous) {
            const std::size_t plane = frame_bytes / 3;
            const std::uint8_t *p = current.data();
            // gbrp stores the G, B and R planes in that order, so the call gets the third plane,
            // then the first, then the second, each with rows of width bytes.
            if (planar)
                picture.from_planes(p + 2 * plane, p, p + plane, geometry.width);
            else
                picture.from_rgb24(p, static_cast<std::ptrdiff_t>(geometry.width) * 3);
        }
        // After the swap, previous holds these bytes for the next comparison, and current is
        // overwritten by the next read.
        std::swap(current, previous);

        // meter: the second this refresh falls in keeps its worst
        const flash::Share share = meter.push(picture);
        // At 60 Hz, picture 150 falls in second 2.
        const auto second = static_cast<std::size_t>(frames / flash::REFRESH_HZ);
        if (seconds.size() <= second)
            seconds.resize(second + 1);
        auto &worst = seconds[second].worst;
        // The general and red rules keep their worst values apart, and these can come from
        // different refreshes.
        worst.general = std::max(worst.general, share.general);
        worst.red = std::max(worst.red, share.red);
        ++frames;
    }
    return seconds;
}

// "15-24, 30" from the failing seconds
std::string ranges(const std::vector<int> &list)
{
    std::string text;
    // Each pass takes one run of consecutive seconds: {15, 16, 17, 30} gives "15-17, 30", and an
    // empty list gives "".
    for (std::size_t i = 0; i < list.size();) {
        std::size_t j = i;
        while (j + 1 < list.size() && list[j + 1] == list[j] + 1)
            ++j;
        if (!text.empty())
            text += ", ";
        text += std::to_string(list[i]);
        if (j > i)
            text += "-" + std::to_string(list[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace

int main(int argc, char **argv)
{
    // With SIGPIPE ignored, writing to a closed output gives a write error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto started = std::chrono::steady_clock::now();
    const Options options = parse(argc, argv);

    // input: raw pictures from a file or standard input, or a video through
    // ffmpeg, in planes as its RGB decoders make them, to spare a conversion
    int fd = STDIN_FILENO;
    std::optional<Child> decoder;
    int width = options.width, height = options.height;
    // An empty name and "-" both mean standard input, in reports and in choosing the source.
    std::string name = options.input.empty() || options.input == "-" ? "standard input" : options.input;
    if (options.raw) {
        if (name != "standard input") {
            std::FILE *file = std::fopen(options.input.c_str(), "rb");
            if (!file)
                bad_input(options.input + ": " + std::strerror(errno));
            // Only the descriptor is read, with read(), so stdio buffering never takes bytes from
            // it; the FILE stays open until exit.
            fd = fileno(file);
        }
    } else {
        // Raw video has no header, so the size must be known from ffprobe before decoding.
        std::tie(width, height) = probe_size(options.input);
        // -nostdin keeps ffmpeg off the terminal, the fps filter resamples to REFRESH_HZ, and its
        // standard error is left unpiped so decode errors go straight to the terminal.
        decoder = spawn({"ffmpeg", "-v", "error", "-nostdin", "-i", options.input, "-map", "0:v:0", "-vf",
                         "fps=" + std::to_string(flash::REFRESH_HZ), "-f", "rawvideo", "-pix_fmt", "gbrp", "-"},
                        false);
        fd = decoder->out;
        // a larger pipe: fewer switches between ffmpeg and us per picture (best effort)
        fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES);
    }

    // measure: every refresh, each second's worst
    const flash::Geometry geometry = flash::Geometry::of(width, height, options.cell);
    long frames = 0;
    const std::vector<Second> seconds = measure(fd, geometry, !options.raw, frames);
    // The decoder's status is checked only after measure has read to end-of-file, so a failed
    // decode is reported even when some pictures arrived.
    if (decoder) {
        const int status = finish(*decoder);
        if (status != 0)
            bad_input(options.input + ": ffmpeg could not decode it (status " + std::to_string(status) + ")");
    }
    // This ensures seconds holds at least one entry before seconds[worst_second] is read below.
    if (frames == 0)
        bad_input(name + ": no pictures");

    // report: the figures of each second, then the verdict
    std::printf("%s: %dx%d, %ld pictures at %d Hz (%.2f s); cells of %d px, a field of %dx%d cells\n",
                name.c_str(), width, height, frames, flash::REFRESH_HZ,
                static_cast<double>(frames) / flash::REFRESH_HZ, geometry.cell, geometry.field_cols,
                geometry.field_rows);
    std::printf("second  general      red\n");
    std::vector<int> failing;
    int worst_second = 0;
    for (std::size_t s = 0; s < seconds.size(); ++s) {
        const flash::Share &w = seconds[s].worst;
        const bool fails = w.fails(options.share);
        if (fails)
            failing.push_back(static_cast<int>(s));
        // The strict comparison keeps the earliest second when several tie.
        if (w.worst() > seconds[worst_second].worst.worst())
            worst_second = static_cast<int>(s);
        // Shares run from 0 to 1 and are printed as percentages, so 0.314 shows as 31.4 %.
        std::printf("%6zu  %6.1f %%  %6.1f %%%s\n", s, w.general * PERCENT, w.red * PERCENT,
                    fails ? "  FAIL" : "");
    }
    const flash::Share &worst = seconds[worst_second].worst;
    // On a tie, the general rule is named.
    const char *rule = worst.red > worst.general ? "red" : "general";
    if (failing.empty())
        std::printf("PASS: no second flashes on %.0f %% or more of a field (worst %.1f %%, %s, in second %d)\n",
                    options.share * PERCENT, worst.worst() * PERCENT, rule, worst_second);
    else
        std::printf("FAIL: %zu of %zu seconds flash on %.0f %% or more of a field: %s (worst %.1f %%, %s, in second %d)\n",
                    failing.size(), seconds.size(), options.share * PERCENT, ranges(failing).c_str(),
                    worst.worst() * PERCENT, rule, worst_second);

    // stats: wall time, and CPU time of the measurement and of the decoder
    if (options.stats) {
        rusage self{};
        // RUSAGE_SELF leaves out the children; ffmpeg's time comes from wait4 in finish.
        getrusage(RUSAGE_SELF, &self);
        std::printf("wall %.3f\nflashcheck_cpu %.3f\nffmpeg_cpu %.3f\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                    cpu_seconds(self), decoder ? decoder->cpu_seconds : 0.0);
    }
    return failing.empty() ? PASS_STATUS : FAIL_STATUS;
}
