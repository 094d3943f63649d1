// Encoding through ffmpeg, run as a child process fed through a pipe.
#include "encode.h"

#include "fdio.h"
#include "offline.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace encode {
namespace {

constexpr const char *FFMPEG = "ffmpeg";
constexpr int WIDTH  = 640;
constexpr int HEIGHT = 480;
constexpr int RGB_BYTES = 3;

// the master: lossless RGB H.264 (ultrafast keeps the render within a fifth of the
// show's length), a fixed thread count so every machine writes the same bytes
constexpr const char *MASTER_VIDEO[] = {"-c:v", "libx264rgb", "-preset", "ultrafast", "-qp", "0",
                                        "-threads", "4"};
// the copy to share: what players and sites take
constexpr const char *SHARE_CODECS[] = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18",
                                        "-pix_fmt", "yuv420p", "-threads", "4", "-c:a", "aac",
                                        "-b:a", "192k", "-movflags", "+faststart"};
// no dates, versions or random ids in the files
constexpr const char *BITEXACT[] = {"-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
                                    "-map_metadata", "-1"};

// temporary files, in fixed storage so a signal handler can remove them
constexpr std::size_t PATH_CAP = 4096;
struct TempName {
    char path[PATH_CAP] = {};
    bool used = false;
};
TempName video_tmp, master_tmp, share_tmp;

Settings settings;
Figures stats;
pid_t encoder = -1;
int encoder_in = -1;
std::array<std::uint32_t, 65536> expand{};   // 16-bit pixel -> 0x00BBGGRR
std::vector<unsigned char> rgb;              // the current frame, RGB24
std::vector<std::int16_t> pcm;               // the whole sound

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Exact 5/6-bit to 8-bit expansion: the top bits repeated into the bottom.
void build_expand_table()
{
    for (std::uint32_t v = 0; v < expand.size(); ++v) {
        const std::uint32_t r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
        const std::uint32_t r = r5 << 3 | r5 >> 2, g = g6 << 2 | g6 >> 4, b = b5 << 3 | b5 >> 2;
        expand[v] = r | g << 8 | b << 16;
    }
}

// `dir/.name.PID.suffix` beside `path`.
bool make_temp_name(TempName &temp, const std::string &path, const char *suffix)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string name = dir + "." + base + "." + std::to_string(getpid()) + suffix;
    if (name.size() >= PATH_CAP)
        return false;
    std::memcpy(temp.path, name.c_str(), name.size() + 1);
    return true;
}

// Creates the temporary file, so an unwritable place shows before any work.
bool reserve(TempName &temp, const std::string &path, const char *suffix)
{
    if (!make_temp_name(temp, path, suffix)) {
        std::fprintf(stderr, "strikk-render: %s: name too long\n", path.c_str());
        return false;
    }
    const int fd = ::open(temp.path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ::close(fd);
    temp.used = true;
    return true;
}

void drop(TempName &temp)
{
    if (temp.used)
        unlink(temp.path);
    temp.used = false;
}

// An output name that is a directory can never be replaced by the file.
bool usable_output(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "strikk-render: %s is a directory\n", path.c_str());
        return false;
    }
    return true;
}

// Starts ffmpeg with `args`, its standard input a pipe we write. -1 on failure.
pid_t spawn_ffmpeg(const std::vector<std::string> &args, int &input)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "strikk-render: pipe: %s\n", std::strerror(errno));
        return -1;
    }
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(FFMPEG));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    pid_t pid = -1;
    const int err = posix_spawnp(&pid, FFMPEG, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (err != 0) {
        ::close(fds[1]);
        std::fprintf(stderr, "strikk-render: cannot run %s: %s%s\n", FFMPEG, std::strerror(err),
                     err == ENOENT ? " (install the ffmpeg package)" : "");
        return -1;
    }
    input = fds[1];
    return pid;
}

// Waits for ffmpeg; true when it ended with status 0, otherwise says how it ended.
bool reap(pid_t pid, const char *doing)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "strikk-render: waiting for ffmpeg: %s\n", std::strerror(errno));
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    if (WIFEXITED(status))
        std::fprintf(stderr, "strikk-render: ffmpeg failed while %s (exit status %d)\n", doing, WEXITSTATUS(status));
    else
        std::fprintf(stderr, "strikk-render: ffmpeg failed while %s (killed by signal %d)\n", doing,
                     WTERMSIG(status));
    return false;
}

std::vector<std::string> with(std::vector<std::string> args, std::initializer_list<const char *> more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

template <std::size_t N>
void append(std::vector<std::string> &args, const char *const (&more)[N])
{
    args.insert(args.end(), std::begin(more), std::end(more));
}

// Ends the video stream and the encoder; false when it failed.
bool close_encoder(const char *doing)
{
    if (encoder < 0)
        return true;
    ::close(encoder_in);
    encoder_in = -1;
    const bool ok = reap(encoder, doing);
    encoder = -1;
    return ok;
}

// Runs ffmpeg over `args`, feeding it `bytes` on its standard input.
bool run_ffmpeg(const std::vector<std::string> &args, const void *bytes, std::size_t size, const char *doing)
{
    int input = -1;
    const pid_t pid = spawn_ffmpeg(args, input);
    if (pid < 0)
        return false;
    const bool written = write_all(input, bytes, size);
    ::close(input);
    const bool ok = reap(pid, doing);
    if (ok && !written) {
        std::fprintf(stderr, "strikk-render: ffmpeg stopped reading while %s\n", doing);
        return false;
    }
    return ok;
}

std::vector<std::string> common_args()
{
    return {"-hide_banner", "-nostats", "-loglevel", "error", "-y"};
}

} // namespace

bool open(const Settings &wanted)
{
    settings = wanted;
    stats = Figures{};
    build_expand_table();
    rgb.assign(static_cast<std::size_t>(WIDTH * HEIGHT * RGB_BYTES + 1), 0);
    pcm.clear();
    std::signal(SIGPIPE, SIG_IGN);

    // every file is reserved before the work starts
    if (!usable_output(settings.output) || (!settings.share.empty() && !usable_output(settings.share)))
        return false;
    if (!reserve(video_tmp, settings.output, ".video.mkv") || !reserve(master_tmp, settings.output, ".part") ||
        (!settings.share.empty() && !reserve(share_tmp, settings.share, ".part"))) {
        abandon();
        return false;
    }

    // raw RGB frames in, the lossless video out
    std::vector<std::string> args = with(common_args(), {"-f", "rawvideo", "-pixel_format", "rgb24", "-video_size"});
    args.push_back(std::to_string(WIDTH) + "x" + std::to_string(HEIGHT));
    args.insert(args.end(), {"-framerate", std::to_string(settings.fps), "-i", "pipe:0"});
    append(args, MASTER_VIDEO);
    append(args, BITEXACT);
    args.insert(args.end(), {"-f", "matroska", video_tmp.path});
    encoder = spawn_ffmpeg(args, encoder_in);
    if (encoder < 0) {
        abandon();
        return false;
    }
    return true;
}

void frame(const BITMAP *screen, bool changed)
{
    // convert only what changed; a still picture costs one write per frame
    if (changed) {
        const auto start = std::chrono::steady_clock::now();
        unsigned char *out = rgb.data();
        for (int y = 0; y < HEIGHT; ++y) {
            const auto *row = reinterpret_cast<const std::uint16_t *>(screen->line[y]);
            for (int x = 0; x < WIDTH; ++x, out += RGB_BYTES)
                std::memcpy(out, &expand[row[x]], sizeof(std::uint32_t));
        }
        stats.convert_seconds += seconds_since(start);
        ++stats.distinct_frames;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool written = write_all(encoder_in, rgb.data(), static_cast<std::size_t>(WIDTH * HEIGHT * RGB_BYTES));
    stats.write_seconds += seconds_since(start);
    ++stats.frames;
    if (!written) {
        if (close_encoder("encoding the video"))
            std::fprintf(stderr, "strikk-render: ffmpeg stopped reading the video\n");
        abandon();
        std::exit(1);
    }
}

void sound(const std::int16_t *samples, int frames)
{
    pcm.insert(pcm.end(), samples, samples + frames * offline::MIX_CHANNELS);
}

bool finish()
{
    const auto start = std::chrono::steady_clock::now();
    if (!close_encoder("encoding the video")) {
        abandon();
        return false;
    }

    // the sound, cut to the length of the picture
    const std::size_t sound_frames =
        static_cast<std::size_t>(stats.frames) * offline::MIX_RATE / static_cast<std::size_t>(settings.fps);
    pcm.resize(sound_frames * offline::MIX_CHANNELS, 0);

    // video and sound into the master
    std::vector<std::string> args = with(common_args(), {"-i", video_tmp.path, "-f", "s16le", "-ar"});
    args.insert(args.end(), {std::to_string(offline::MIX_RATE), "-ac", std::to_string(offline::MIX_CHANNELS),
                             "-i", "pipe:0", "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "flac"});
    append(args, BITEXACT);
    args.insert(args.end(), {"-f", "matroska", master_tmp.path});
    if (!run_ffmpeg(args, pcm.data(), pcm.size() * sizeof(std::int16_t), "adding the sound")) {
        abandon();
        return false;
    }
    drop(video_tmp);

    // the copy to share, made from the master
    if (!settings.share.empty()) {
        std::vector<std::string> share_args = with(common_args(), {"-i", master_tmp.path});
        append(share_args, SHARE_CODECS);
        append(share_args, BITEXACT);
        share_args.insert(share_args.end(), {"-f", "mp4", share_tmp.path});
        if (!run_ffmpeg(share_args, nullptr, 0, "making the copy to share")) {
            abandon();
            return false;
        }
    }

    // only complete files get their names
    if (std::rename(master_tmp.path, settings.output.c_str()) != 0) {
        std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", settings.output.c_str(), std::strerror(errno));
        abandon();
        return false;
    }
    master_tmp.used = false;
    if (!settings.share.empty()) {
        if (std::rename(share_tmp.path, settings.share.c_str()) != 0) {
            std::fprintf(stderr, "strikk-render: cannot write %s: %s\n", settings.share.c_str(), std::strerror(errno));
            abandon();
            return false;
        }
        share_tmp.used = false;
    }
    struct stat st {};
    if (stat(settings.output.c_str(), &st) == 0)
        stats.output_bytes = st.st_size;
    stats.finish_seconds = seconds_since(start);
    return true;
}

void abandon()
{
    if (encoder > 0) {
        kill(encoder, SIGTERM);
        if (encoder_in >= 0)
            ::close(encoder_in);
        waitpid(encoder, nullptr, 0);
        encoder = -1;
        encoder_in = -1;
    }
    drop(video_tmp);
    drop(master_tmp);
    drop(share_tmp);
}

const Figures &figures()
{
    return stats;
}

} // namespace encode
